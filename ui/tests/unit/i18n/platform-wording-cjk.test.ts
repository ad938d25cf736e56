// The Chinese and Japanese texts as Linux and Windows show them: the rows must match the words the
// dictionaries actually use, or a macOS name (or a stray space around it) shows through.
import { describe, expect, it } from "vitest";
import type { MessageKey } from "@/i18n/dictionaries/en";
import { ja } from "@/i18n/dictionaries/ja";
import { zh } from "@/i18n/dictionaries/zh";
import { applyPlatformWording } from "@/i18n/platform-wording";

const dictionaries = { zh, ja };

// Language, key, the text on Linux, the text on Windows.
const cases: [keyof typeof dictionaries, MessageKey, string, string][] = [
  ["zh", "compress.menu.revealOutput", "在文件管理器中显示压缩后的图片", "在文件资源管理器中显示压缩后的图片"],
  ["zh", "home.tagline", "选择一个工具开始编辑。所有处理都在这台电脑上本地完成。", "选择一个工具开始编辑。所有处理都在这台电脑上本地完成。"],
  ["zh", "settings.theme.hint", "跟随系统外观，或固定为深色或浅色模式。", "跟随 Windows 外观，或固定为深色或浅色模式。"],
  ["zh", "about.tagline", "适用于 Linux 的本地优先图像工作室。", "适用于 Windows 的本地优先图像工作室。"],
  ["zh", "rename.issue.hidden", "以“.”开头（在 Linux 上会隐藏）", "以“.”开头（在 macOS 上会隐藏）"],
  ["zh", "exif.panel.heic", "HEIC 文件", "Windows 上的 HEIC"],
  ["zh", "exif.panel.heicHint", "此处无法写入 HEIC 文件。可将清除后的输出转换为高质量 JPEG（保留 ICC），或跳过。", "Windows 无法原生写入 HEIC。可将清除后的输出转换为高质量 JPEG（保留 ICC），或跳过。"],
  ["zh", "rename.undo.tip", "撤销上一批重命名（Ctrl+Z）", "撤销上一批重命名（Ctrl+Z）"],
  ["ja", "compress.menu.revealOutput", "圧縮後の画像をファイルマネージャーで表示", "圧縮後の画像をエクスプローラーで表示"],
  ["ja", "home.tagline", "ツールを選んで編集を始めましょう。すべての処理はこのコンピューター上で完結します。", "ツールを選んで編集を始めましょう。すべての処理はこのPC上で完結します。"],
  ["ja", "settings.theme.hint", "システムの外観に合わせるか、ダークまたはライトモードに固定します。", "Windowsの外観に合わせるか、ダークまたはライトモードに固定します。"],
  ["ja", "about.tagline", "ローカルファーストのLinux用画像スタジオ。", "ローカルファーストのWindows用画像スタジオ。"],
  ["ja", "rename.issue.hidden", "「.」で始まっています（Linuxでは非表示になります）", "「.」で始まっています（macOSでは非表示になります）"],
  ["ja", "exif.panel.heic", "HEICファイル", "WindowsでのHEIC"],
  ["ja", "exif.panel.heicHint", "ここではHEICファイルを書き出せません。削除後の出力を高画質JPEG（ICCを保持）に変換するか、スキップします。", "WindowsはHEICをネイティブに書き出せません。削除後の出力を高画質JPEG（ICCを保持）に変換するか、スキップします。"],
  ["ja", "compress.empty.shortcut", "Ctrl+Oで画像を開く", "Ctrl+Oで画像を開く"],
];

describe("Chinese and Japanese platform wording", () => {
  it.each(cases)("%s %s on Linux and Windows", (locale, key, linux, windows) => {
    const text = dictionaries[locale][key]!;
    expect(applyPlatformWording(text, locale, "linux")).toBe(linux);
    expect(applyPlatformWording(text, locale, "windows")).toBe(windows);
    expect(applyPlatformWording(text, locale, "macos")).toBe(text);
  });
});
