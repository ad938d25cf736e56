// The installed font families, asked of the host once per page; a built-in list stands in when the
// host is absent, fails, or reports none.
import { invokeCommand, isDesktop } from "./bridge";
import { PLATFORM_AT_LOAD, type Platform } from "@/lib/platform";

export interface FontInfo {
  family: string;
  displayName: string;
  isUserFont: boolean;
  previewPath?: string;
}

const font = (family: string, displayName = family): FontInfo => ({ family, displayName, isUserFont: false });

export function builtInFonts(platform: Platform): FontInfo[] {
  if (platform === "windows") {
    return [
      font("Microsoft YaHei", "微软雅黑"), font("SimHei", "黑体"), font("SimSun", "宋体"), font("KaiTi", "楷体"),
      font("Segoe UI"), font("Arial"), font("Georgia"), font("Times New Roman"), font("Consolas"),
      font("Courier New"), font("Impact"),
    ];
  }
  if (platform === "linux") {
    // Families that Debian-like desktops ship; the host's own list replaces them when it answers.
    return [
      font("Noto Sans CJK SC"), font("Noto Serif CJK SC"), font("DejaVu Sans"), font("Liberation Sans"),
      font("Noto Sans"), font("DejaVu Serif"), font("Liberation Serif"), font("Noto Serif"),
      font("DejaVu Sans Mono"), font("Liberation Mono"),
    ];
  }
  return [
    font("PingFang SC"), font("Hiragino Sans GB"), font("Songti SC"), font("Kaiti SC"), font("Helvetica Neue"),
    font("Avenir Next"), font("Georgia"), font("Times New Roman"), font("Menlo"), font("Courier New"),
    font("Impact"), font("Snell Roundhand"),
  ];
}

const BUILT_IN = builtInFonts(PLATFORM_AT_LOAD);
let cached: Promise<FontInfo[]> | null = null;

export function listSystemFonts(): Promise<FontInfo[]> {
  if (!isDesktop()) return Promise.resolve(BUILT_IN);
  if (!cached) {
    cached = invokeCommand<FontInfo[]>("list_system_fonts").then(
      (fonts) => (Array.isArray(fonts) && fonts.length > 0 ? fonts : BUILT_IN),
      () => {
        cached = null; // ask the host again next time
        return BUILT_IN;
      },
    );
  }
  return cached;
}
