// The only module that reaches native code.
export { invoke, listen, hostSettings } from "./bridge";
export type { HostSettings } from "./bridge";
export * from "./commands";
export * from "./services";
