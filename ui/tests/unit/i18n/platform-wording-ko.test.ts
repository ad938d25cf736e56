// Korean texts name the Finder and the Mac; on Linux and Windows they must read as that system's words.
import { describe, expect, it } from "vitest";
import { ko } from "@/i18n/dictionaries/ko";
import { applyPlatformWording } from "@/i18n/platform-wording";

const cases: [key: string, linux: string, windows: string][] = [
  ["compress.menu.revealOriginal", "파일 관리자에서 원본 보기", "파일 탐색기에서 원본 보기"],
  ["home.tagline", "도구를 선택해 편집을 시작하세요. 모든 작업은 이 컴퓨터에서 로컬로 실행됩니다.", "도구를 선택해 편집을 시작하세요. 모든 작업은 이 PC에서 로컬로 실행됩니다."],
  ["settings.theme.hint", "시스템 화면 모드를 따르거나 다크 또는 라이트 모드로 고정합니다.", "Windows 화면 모드를 따르거나 다크 또는 라이트 모드로 고정합니다."],
  ["about.tagline", "Linux용 로컬 우선 이미지 스튜디오.", "Windows용 로컬 우선 이미지 스튜디오."],
  ["rename.issue.hidden", "'.'으로 시작합니다(Linux에서 숨김)", "'.'으로 시작합니다(macOS에서 숨김)"],
  ["exif.panel.heic", "HEIC 파일", "Windows의 HEIC"],
  ["exif.panel.heicHint", "여기서는 HEIC 파일을 저장할 수 없습니다. 정리된 결과를 고품질 JPEG(ICC 유지)로 변환하거나 건너뜁니다.", "Windows는 HEIC를 기본적으로 저장할 수 없습니다. 정리된 결과를 고품질 JPEG(ICC 유지)로 변환하거나 건너뜁니다."],
  ["compress.empty.shortcut", "Ctrl+O를 눌러 이미지 열기", "Ctrl+O를 눌러 이미지 열기"],
];

describe("Korean platform wording", () => {
  it.each(cases)("%s", (key, linux, windows) => {
    const text = ko[key]!;
    expect(applyPlatformWording(text, "ko", "linux")).toBe(linux);
    expect(applyPlatformWording(text, "ko", "windows")).toBe(windows);
    expect(applyPlatformWording(text, "ko", "macos")).toBe(text);
  });
});
