// The twenty tools as the frame and the model manager show them: their texts, icons, home groups,
// and the rail's default tools.
import type { MessageKey } from "@/i18n/dictionaries/en";
import * as Icons from "@/components/animated-icons";
import type { AnimatedIcon } from "@/components/animated-icons";

export const TOOL_IDS = [
  "cutout", "remove-bg", "upscale", "eraser", "face-mosaic", "crop", "rotate", "split", "stitch", "mockup",
  "compress", "gif-editor", "convert", "vectorize", "watermark", "rename", "exif", "ecommerce", "outline", "pipeline",
] as const;

export type ToolId = (typeof TOOL_IDS)[number];

export interface ToolRecord {
  id: ToolId;
  labelKey: `tool.${ToolId}.label` & MessageKey;
  descriptionKey: `tool.${ToolId}.description` & MessageKey;
  actionKey: `tool.${ToolId}.action` & MessageKey;
  icon: AnimatedIcon;
  groups: readonly string[];
}

const ICONS: Readonly<Record<ToolId, AnimatedIcon>> = {
  cutout: Icons.LassoIcon,
  "remove-bg": Icons.ImageMinusIcon,
  upscale: Icons.ImageUpscaleIcon,
  eraser: Icons.EraserIcon,
  "face-mosaic": Icons.ScanFaceIcon,
  crop: Icons.CropIcon,
  rotate: Icons.RotateIcon,
  split: Icons.GridIcon,
  stitch: Icons.StitchIcon,
  mockup: Icons.MonitorSmartphoneIcon,
  compress: Icons.ShrinkIcon,
  "gif-editor": Icons.FilmIcon,
  convert: Icons.ConvertIcon,
  vectorize: Icons.PenToolIcon,
  watermark: Icons.StampIcon,
  rename: Icons.RenameIcon,
  exif: Icons.ShieldOffIcon,
  ecommerce: Icons.ShoppingBagIcon,
  outline: Icons.StickerIcon,
  pipeline: Icons.WorkflowIcon,
};

export const TOOL_CATALOG: readonly ToolRecord[] = TOOL_IDS.map((id) => ({
  id,
  labelKey: `tool.${id}.label`,
  descriptionKey: `tool.${id}.description`,
  actionKey: `tool.${id}.action`,
  icon: ICONS[id],
  groups: [],
}));

export const TOOL_BY_ID: ReadonlyMap<string, ToolRecord> = new Map(TOOL_CATALOG.map((t) => [t.id, t]));

export function isToolId(value: unknown): value is ToolId {
  return typeof value === "string" && TOOL_BY_ID.has(value);
}

export interface ToolGroup {
  id: "ai" | "layout" | "format" | "utilities";
  titleKey: MessageKey;
  tools: readonly string[];
}

export const TOOL_GROUPS: readonly ToolGroup[] = [
  { id: "ai", titleKey: "home.group.ai", tools: ["remove-bg", "cutout", "upscale", "eraser", "ecommerce", "outline"] },
  { id: "layout", titleKey: "home.group.layout", tools: ["crop", "rotate", "stitch", "split", "mockup"] },
  { id: "format", titleKey: "home.group.format", tools: ["compress", "convert", "vectorize", "gif-editor"] },
  { id: "utilities", titleKey: "home.group.utilities", tools: ["watermark", "face-mosaic", "exif", "rename", "pipeline"] },
];

export const DEFAULT_PINNED_TOOLS: readonly ToolId[] = [
  "compress", "convert", "crop", "upscale", "remove-bg", "eraser", "cutout", "pipeline",
];

export interface HomeGroup {
  group: ToolGroup;
  tools: ToolRecord[];
}

/** Each tool once, in its first group; empty groups dropped; tools no group names join the last group. */
export function groupToolsForHome(catalog: readonly ToolRecord[], groups: readonly ToolGroup[]): HomeGroup[] {
  const byId = new Map(catalog.map((t) => [t.id as string, t]));
  const placed = new Set<string>();
  const result: HomeGroup[] = [];
  for (const group of groups) {
    const tools: ToolRecord[] = [];
    for (const id of group.tools) {
      const tool = byId.get(id);
      if (tool && !placed.has(id)) {
        placed.add(id);
        tools.push(tool);
      }
    }
    if (tools.length > 0) result.push({ group, tools });
  }
  const rest = catalog.filter((t) => !placed.has(t.id));
  if (rest.length > 0 && result.length > 0) result[result.length - 1]!.tools.push(...rest);
  return result;
}
