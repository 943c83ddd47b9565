// The only module that reaches native code.
export { invoke, listen, hostSettings } from "./channel";
export type { HostSettings } from "./channel";
export * from "./commands";
export * from "./services";
export * from "./session";
