// Path helpers on Windows-style and POSIX-style paths: joins, folders, names and absolute checks.
import { describe, expect, it } from "vitest";
import {
  basename, dirname, fileExtension, isAbsolutePath, isSupportedImagePath, isThumbnailPath, joinPath,
  normalizeDir, pathSeparator, sanitizeFileNamePart, splitFileName,
} from "@/lib/paths";

describe("joinPath", () => {
  it.each([
    ["C:", ["out"], "C:\\out"],
    ["/", ["a"], "/a"],
    ["D:\\photos\\", ["\\x.png"], "D:\\photos\\x.png"],
    ["/home/u/", ["/pics/", "a.png"], "/home/u/pics/a.png"],
    ["C:\\", ["a", "", "b"], "C:\\a\\b"],
    ["\\\\server\\share", ["x.jpg"], "\\\\server\\share\\x.jpg"],
    ["", ["a", "b.png"], "a/b.png"],
    ["/home/u", [], "/home/u"],
    ["/home/u", ["", "/"], "/home/u"],
  ])("joinPath(%j, %j) = %j", (base, parts, expected) => {
    expect(joinPath(base, ...parts)).toBe(expected);
  });
});

describe("dirname and basename", () => {
  it.each([
    ["C:\\a.jpg", "C:\\", "a.jpg"],
    ["/a.jpg", "/", "a.jpg"],
    ["/home/u/pics/", "/home/u", "pics"],
    ["D:/x.png", "D:/", "x.png"],
    ["C:\\photos\\trip\\x.png", "C:\\photos\\trip", "x.png"],
    ["a.png", "", "a.png"],
    ["/", "/", "/"],
    ["", "", ""],
  ])("%j has folder %j and name %j", (path, dir, name) => {
    expect(dirname(path)).toBe(dir);
    expect(basename(path)).toBe(name);
  });
});

describe("normalizeDir", () => {
  it.each([
    ["", ""],
    ["/", "/"],
    ["C:\\", "C:\\"],
    ["C:", "C:\\"],
    ["C://", "C:\\"],
    ["/home/u///", "/home/u"],
    ["D:\\photos\\\\", "D:\\photos"],
    ["///", "/"],
    ["\\\\", "\\"],
  ])("normalizeDir(%j) = %j", (dir, expected) => {
    expect(normalizeDir(dir)).toBe(expected);
  });
});

describe("path tests", () => {
  it.each([
    ["/home/a.png", true],
    ["C:\\a.png", true],
    ["c:/a.png", true],
    ["\\\\server\\share\\a.png", true],
    ["\\\\server", false],
    ["relative/a.png", false],
    ["C:a.png", false],
    ["", false],
  ])("isAbsolutePath(%j) is %s", (path, expected) => {
    expect(isAbsolutePath(path)).toBe(expected);
  });

  it("recognises thumbnail cache folders on both separators, in any case", () => {
    expect(isThumbnailPath("/home/u/.cache/app.morvane.desktop/thumbnails/ab.png")).toBe(true);
    expect(isThumbnailPath("C:\\Users\\u\\AppData\\Local\\Thumbnails\\ab.png")).toBe(true);
    expect(isThumbnailPath("/home/u/thumbnails.png")).toBe(false);
  });

  it("takes the separator from the path's style", () => {
    expect(pathSeparator("C:/x")).toBe("\\");
    expect(pathSeparator("a\\b")).toBe("\\");
    expect(pathSeparator("/a/b")).toBe("/");
  });
});

describe("file names", () => {
  it.each([
    ["a.tar.gz", "a.tar", ".gz"],
    ["photo", "photo", ""],
    [".profile", ".profile", ""],
    ["IMG.JPG", "IMG", ".JPG"],
  ])("splitFileName(%j) = %j + %j", (name, base, ext) => {
    expect(splitFileName(name)).toEqual({ base, ext });
  });

  it("reads the extension of the last segment only, lower-cased", () => {
    expect(fileExtension("/a.dir/IMG.JPEG")).toBe("jpeg");
    expect(fileExtension("/a.dir/readme")).toBe("");
    expect(isSupportedImagePath("C:\\x\\shot.HEIC")).toBe(true);
    expect(isSupportedImagePath("/x/notes.txt")).toBe(false);
  });

  it("strips characters that no file system accepts, and leading blanks", () => {
    expect(sanitizeFileNamePart('  -a\\b/c:d*e?f"g<h>i|j ')).toBe("-abcdefghij ");
  });
});
