// Thai texts name the Finder and the Mac; on Linux and Windows they must read as that system's words,
// without the space Thai leaves around a Latin word once the word is Thai.
import { describe, expect, it } from "vitest";
import { th } from "@/i18n/dictionaries/th";
import { applyPlatformWording } from "@/i18n/platform-wording";

const cases: [key: string, linux: string, windows: string][] = [
  ["compress.menu.revealOriginal", "แสดงต้นฉบับในตัวจัดการไฟล์", "แสดงต้นฉบับใน File Explorer"],
  ["about.privacy", "การแก้ไขทุกอย่างประมวลผลบนคอมพิวเตอร์เครื่องนี้ ไม่มีการอัปโหลดใดๆ", "การแก้ไขทุกอย่างประมวลผลบน PC เครื่องนี้ ไม่มีการอัปโหลดใดๆ"],
  ["settings.theme.hint", "ใช้ตามลักษณะที่ปรากฏของระบบ หรือล็อกเป็นโหมดมืดหรือโหมดสว่าง", "ใช้ตามลักษณะที่ปรากฏของ Windows หรือล็อกเป็นโหมดมืดหรือโหมดสว่าง"],
  ["about.tagline", "สตูดิโอภาพที่ทำงานในเครื่องเป็นหลัก สำหรับ Linux", "สตูดิโอภาพที่ทำงานในเครื่องเป็นหลัก สำหรับ Windows"],
  ["rename.issue.hidden", "ขึ้นต้นด้วย '.' (ซ่อนบน Linux)", "ขึ้นต้นด้วย '.' (ซ่อนบน macOS)"],
  ["exif.panel.heic", "ไฟล์ HEIC", "HEIC บน Windows"],
  ["exif.panel.heicHint", "เขียนไฟล์ HEIC ที่นี่ไม่ได้ แปลงผลลัพธ์ที่ล้างแล้วเป็น JPEG คุณภาพสูง (คง ICC ไว้) หรือข้าม", "Windows เขียนไฟล์ HEIC โดยตรงไม่ได้ แปลงผลลัพธ์ที่ล้างแล้วเป็น JPEG คุณภาพสูง (คง ICC ไว้) หรือข้าม"],
  ["rename.undo.tip", "เลิกทำการเปลี่ยนชื่อชุดล่าสุด (Ctrl+Z)", "เลิกทำการเปลี่ยนชื่อชุดล่าสุด (Ctrl+Z)"],
];

describe("Thai platform wording", () => {
  it.each(cases)("%s", (key, linux, windows) => {
    const text = th[key]!;
    expect(applyPlatformWording(text, "th", "linux")).toBe(linux);
    expect(applyPlatformWording(text, "th", "windows")).toBe(windows);
    expect(applyPlatformWording(text, "th", "macos")).toBe(text);
  });
});
