export interface PlatformEntry {
  id: string;
  name: string;
  icon: string;
  color: string;
}

export const source_platforms: PlatformEntry[] = [
  { id: "assistant", name: "Assistant", icon: "/bot.svg", color: "#6b7280" },
  { id: "telegram", name: "Telegram", icon: "/telegram.svg", color: "#229ed9" },
  { id: "facebook", name: "Facebook", icon: "/facebook.svg", color: "#1877f2" },
  { id: "teams", name: "Teams", icon: "/team.svg", color: "#6264a7" },
  { id: "instagram", name: "Instagram", icon: "/instagram.svg", color: "#e4405f" },
  { id: "slack", name: "Slack", icon: "/slack.svg", color: "#4a154b" },
  { id: "skype", name: "Skype", icon: "/skype.svg", color: "#00aff0" },
  { id: "others", name: "Others", icon: "/other.svg", color: "#9ca3af" },
];

const platform_display_names: Record<string, string> = {
  assistant: "AI Assistant",
  telegram: "Telegram Messenger",
  facebook: "Facebook Messenger",
  teams: "Microsoft Teams",
  instagram: "Instagram Direct",
  slack: "Slack Workspace",
  skype: "Skype",
  others: "Custom Platform",
};

export const platform_display_name = (id: string) =>
  Object.hasOwn(platform_display_names, id) ? platform_display_names[id] : "Custom";

export const find_platform = (id: string) => source_platforms.find((p) => p.id === id) ?? source_platforms[0];
