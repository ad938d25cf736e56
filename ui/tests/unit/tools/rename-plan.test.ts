// The rename rule engine: helpers, each rule type, the presets and the plan's collisions, issues
// and counters, plus the lower-casing cases the back end checks too.
import { describe, expect, it } from "vitest";
import cases from "@/tools/rename/lowercase-cases.json";
import { BUILTIN_PRESETS, newRule, rulesFromPreset, type RenameRule, type RuleBody } from "@/tools/rename/rename-rules";
import {
  diffNames,
  format_rename_number,
  format_taken_date,
  join_path,
  plan_renames,
  split_case_words,
  type PlanInput,
  type RenameItem,
} from "@/tools/rename/rename-plan";

let serial = 0;
function item(name: string, extra: Partial<RenameItem> = {}): RenameItem {
  const directory = extra.directory ?? "/photos";
  return {
    id: `item-${++serial}`,
    path: join_path(directory, name),
    name,
    directory,
    parentFolder: directory.split("/").pop() ?? "",
    sizeBytes: 10,
    width: 0,
    height: 0,
    createdMs: null,
    modifiedMs: null,
    takenDate: null,
    cameraModel: null,
    src: "",
    checked: true,
    manualName: null,
    ...extra,
  };
}

function rule<T extends RuleBody["type"]>(type: T, members: Partial<Extract<RuleBody, { type: T }>> = {}): RenameRule {
  return { ...newRule(type), ...members } as RenameRule;
}

function plan(items: RenameItem[], rules: RenameRule[], more: Partial<PlanInput> = {}) {
  return plan_renames({ items, rules, mode: "inplace", outputDir: null, conflictPolicy: "autoSuffix", dirEntries: {}, ...more });
}

function names(items: RenameItem[], rules: RenameRule[], more: Partial<PlanInput> = {}) {
  const p = plan(items, rules, more);
  return items.map((i) => p.previewsById.get(i.id)!.newName);
}

const preset = (id: string) => rulesFromPreset(BUILTIN_PRESETS.find((p) => p.id === id)!);

describe("lower-casing", () => {
  it.each(cases)("$what", ({ input, lower }) => {
    expect(input.toLowerCase()).toBe(lower);
  });
});

describe("helpers", () => {
  it.each([
    [0, 1, 1, 2, "01"],
    [2, 1, 1, 3, "003"],
    [1, 10, -20, 2, "-10"],
    [0, Number.NaN, 0, 0, "1"],
    [0, 123456789, 1, 12, "123456789"],
    [0, 5, 1, 20, "00000005"],
  ])("format_rename_number(%s, %s, %s, %s) = %s", (counter, start, step, padding, text) => {
    expect(format_rename_number(counter, start, step, padding)).toBe(text);
  });

  it("format_taken_date uses the EXIF date, else the local date of the last change", () => {
    expect(format_taken_date("2021-07-04 18:30:05", null, "YYYY-MM-DD")).toBe("2021-07-04");
    const ms = new Date(2020, 0, 2, 12).getTime();
    expect(format_taken_date(null, ms, "YYYY_MM_DD")).toBe("2020_01_02");
    expect(format_taken_date(null, null, "YYYYMMDD")).toBe("");
  });

  it("split_case_words keeps runs of capitals", () => {
    expect(split_case_words("myPhotoFile")).toEqual(["my", "Photo", "File"]);
    expect(split_case_words("HTMLFile  v2.final")).toEqual(["HTMLFile", "v2.final"]);
    expect(split_case_words("__a--b c__")).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["/a", "b.jpg", "/a/b.jpg"],
    ["/a/", "/b.jpg/", "/a/b.jpg"],
    ["C:", "x.png", "C:\\x.png"],
    ["C:/Users", "x.png", "C:/Users\\x.png"],
    ["D:\\pics\\", "x.png", "D:\\pics\\x.png"],
    ["", "x.png", "x.png"],
  ])("join_path(%s, %s) = %s", (folder, name, joined) => {
    expect(join_path(folder, name)).toBe(joined);
  });

  it("diffNames marks the changed middle", () => {
    expect(diffNames("IMG_1.jpg", "IMG_1.jpg")).toEqual([{ text: "IMG_1.jpg", kind: "same" }]);
    expect(diffNames("a.jpg", "a_01.jpg")).toEqual([
      { text: "a", kind: "same" },
      { text: "_01", kind: "added" },
      { text: ".jpg", kind: "same" },
    ]);
    expect(diffNames("abc", "xyz")).toEqual([{ text: "xyz", kind: "added" }]);
  });

  it.each([
    ["abc", "ac", [{ text: "a", kind: "same" }, { text: "c", kind: "same" }]],
    ["a.jpg", "b.jpg", [{ text: "b", kind: "added" }, { text: ".jpg", kind: "same" }]],
    ["a", "ab", [{ text: "a", kind: "same" }, { text: "b", kind: "added" }]],
    ["ab", "", [{ text: "", kind: "added" }]],
  ])("diffNames(%s, %s) keeps only the pieces there are", (oldName, newName, pieces) => {
    expect(diffNames(oldName, newName)).toEqual(pieces);
  });

  // A number is one value: the highlight covers the whole new number, not the digits that differ.
  it.each([
    ["rocket_01.jpg", "rocket_02.jpg", ["rocket_", "02", ".jpg"]],
    ["IMG_0001.jpg", "01.jpg", ["", "01", ".jpg"]],
    ["IMG_0010.jpg", "010.jpg", ["", "010", ".jpg"]],
    ["photo_3.jpg", "photo_03.jpg", ["photo_", "03", ".jpg"]],
    ["a_1.jpg", "a_10.jpg", ["a_", "10", ".jpg"]],
    ["shot-12-final.jpg", "shot-13-final.jpg", ["shot-", "13", "-final.jpg"]],
    ["a.jpg", "a_01.jpg", ["a", "_01", ".jpg"]],
  ])("diffNames(%s, %s) highlights whole numbers", (oldName, newName, [same, added, tail]) => {
    const pieces = [
      ...(same ? [{ text: same, kind: "same" }] : []),
      { text: added, kind: "added" },
      ...(tail ? [{ text: tail, kind: "same" }] : []),
    ];
    expect(diffNames(oldName, newName)).toEqual(pieces);
  });
});

describe("rules", () => {
  it("the web and sequence presets", () => {
    expect(names([item("IMG_0042.JPEG")], preset("builtin-web"))).toEqual(["img-0042.jpg"]);
    expect(names([item("IMG_0042.JPEG")], preset("builtin-sequence"))).toEqual(["001.jpeg"]);
    expect(names([item("My  Trip (1) #2.PNG")], preset("builtin-web"))).toEqual(["my-trip-1-2.png"]);
  });

  it("numbering skips unticked items and counts per folder when asked", () => {
    const numbering = rule("numbering");
    const list = [item("a.jpg"), item("b.jpg", { checked: false }), item("c.jpg")];
    expect(names(list, [numbering])).toEqual(["a_01.jpg", "b.jpg", "c_02.jpg"]);

    const perFolder = rule("numbering", { resetPerFolder: true, start: 5 });
    const template = rule("template", { pattern: "{name}-{index}" });
    const spread = [item("a.jpg", { directory: "/x" }), item("b.jpg", { directory: "/y" }), item("c.jpg", { directory: "/x" })];
    expect(names(spread, [perFolder, template])).toEqual(["a_05-01.jpg", "b_05-02.jpg", "c_06-03.jpg"]);

    // Items without a folder count as one folder of their own.
    const loose = [item("a.jpg", { directory: "" }), item("b.jpg", { directory: "/x" }), item("c.jpg", { directory: "" })];
    expect(names(loose, [rule("numbering", { resetPerFolder: true })])).toEqual(["a_01.jpg", "b_01.jpg", "c_02.jpg"]);
  });

  it("a pattern that does not compile is reported and passed over", () => {
    const bad = rule("replace", { find: "(", useRegex: true });
    const p = plan([item("a(1).jpg")], [bad]);
    expect(p.ruleErrors.get(bad.id)).toMatch(/Invalid regular expression/);
    expect([...p.previewsById.values()][0].newName).toBe("a(1).jpg");
  });

  it.each([
    [{ find: "a", replace: "$&$&" }, "bAnana", "bAAnaanaa"],
    [{ find: "a", replace: "$&$&", replaceAll: false }, "bAnana", "bAAnana"],
    [{ find: "(\\d+)", replace: "n$1", useRegex: true }, "img12", "imgn12"],
    [{ find: "A", replace: "x", caseSensitive: true }, "aAa", "axa"],
    [{ find: ".", replace: "$$" }, "a.b", "a$b"],
  ])("replace %j on %s", (members, stem, out) => {
    expect(names([item(`${stem}.jpg`)], [rule("replace", members)])).toEqual([`${out}.jpg`]);
  });

  it.each([
    [{ mode: "title" as const }, "my_photo-file", "My_Photo-File"],
    [{ mode: "snake" as const }, "myPhotoFile", "my_photo_file"],
    [{ mode: "camel" as const }, "IMG_2041 final", "img2041Final"],
    [{ mode: "kebab" as const }, "___", "___"],
    [{ mode: "kebab" as const }, "shoot-1_2024 Canon EOS_R5", "shoot-1-2024-canon-eos-r5"],
    [{ mode: "kebab" as const }, "-a-b-", "a-b"],
    [{ mode: "kebab" as const }, "fooBar-baz", "foo-bar-baz"],
    [{ mode: "snake" as const }, "a__b-c", "a_b_c"],
    [{ mode: "snake" as const }, "Ünïcode_Name Here", "ünïcode_name_here"],
    [{ mode: "kebab" as const }, "fooBar_".repeat(200), `${"foo-bar-".repeat(199)}foo-bar`],
    [{ mode: "lower" as const }, "ΟΔΟΣ", "οδος"],
  ])("case %j on %s", (members, stem, out) => {
    expect(names([item(`${stem}.jpg`)], [rule("case", members)])).toEqual([`${out}.jpg`]);
  });

  it.each([
    [rule("add", { text: "X", position: "index", index: 2 }), "a😀bc", "a😀Xbc"],
    [rule("add", { text: "X", position: "index", index: 1, fromEnd: true }), "abc", "abXc"],
    [rule("add", { text: "X", position: "index", index: 99 }), "abc", "abcX"],
    [rule("remove", { mode: "range", rangeStart: 1, rangeCount: 2 }), "abcdef", "adef"],
    [rule("remove", { mode: "range", rangeFrom: "end", rangeStart: 1, rangeCount: 2 }), "abcdef", "abcf"],
    [rule("remove", { mode: "range", rangeFrom: "end", rangeStart: 5, rangeCount: 3 }), "abcdef", "bcdef"],
    [rule("remove", { mode: "chars", text: "x" }), "aXbxc", "abc"],
    [rule("remove", { mode: "chars", text: "x", caseSensitive: true }), "aXbxc", "aXbc"],
  ])("%#: add and remove", (r, stem, out) => {
    expect(names([item(`${stem}.jpg`)], [r])).toEqual([`${out}.jpg`]);
  });

  it("a removal reaches every item and keeps its own case setting", () => {
    const list = [item("a.b.c.jpg"), item("x.y.jpg")];
    expect(names(list, [rule("remove", { mode: "chars", text: "." })])).toEqual(["abc.jpg", "xy.jpg"]);
    const sensitive = rule("remove", { mode: "chars", text: "x", caseSensitive: true });
    const insensitive = rule("remove", { mode: "chars", text: "x" });
    expect(names([item("xXaxX.jpg")], [sensitive])).toEqual(["XaX.jpg"]);
    expect(names([item("xXaxX.jpg")], [sensitive, insensitive])).toEqual(["a.jpg"]);
  });

  it("taken dates follow each template's own format", () => {
    const shot = { takenDate: "2024-05-06 07:08:09", modifiedMs: new Date(2020, 0, 2).getTime() };
    const list = [item("a.jpg", shot), item("b.jpg", { ...shot, directory: "/other" }), item("c.jpg", { ...shot, takenDate: null })];
    const dashed = rule("template", { pattern: "{taken}", dateFormat: "YYYY-MM-DD" });
    const plain = rule("template", { pattern: "{name}_{taken}", dateFormat: "YYYYMMDD" });
    expect(names(list, [dashed, plain])).toEqual(["2024-05-06_20240506.jpg", "2024-05-06_20240506.jpg", "2020-01-02_20200102.jpg"]);
  });

  it("templates replace tokens once and read the item's facts", () => {
    const facts = { width: 400, height: 300, cameraModel: "EOS {date}", parentFolder: "trip:2024", modifiedMs: new Date(2020, 4, 6).getTime() };
    const r = rule("template", { pattern: "{folder}_{dims}_{camera}_{date}_{name}", dateFormat: "YYYY-MM-DD" });
    expect(names([item("{index}.jpg", facts)], [r])).toEqual(["trip2024_400x300_EOS {date}_2020-05-06_{index}.jpg"]);
    // A stem holding "{camera}" stays as written: the file's own name is not a template.
    expect(names([item("{camera}.jpg", { cameraModel: "X" })], [rule("template", { pattern: "{name}{camera}" })])).toEqual(["{camera}X.jpg"]);
    expect(names([item("a.jpg")], [rule("template", { pattern: "{taken}_{index}" })])).toEqual(["_01.jpg"]);
  });

  it("extension rules", () => {
    expect(names([item("a.JPEG")], [rule("extension", { mode: "normalize-jpg" })])).toEqual(["a.jpg"]);
    expect(names([item("a")], [rule("extension", { mode: "replace", customExt: " ..png " })])).toEqual(["a.png"]);
    expect(names([item(".hidden")], [rule("extension", { mode: "upper" })])).toEqual([".hidden"]);
  });

  it("a manual name wins and uses up no number", () => {
    const list = [item("a.jpg", { manualName: "cover.jpg" }), item("b.jpg")];
    expect(names(list, [rule("numbering")])).toEqual(["cover.jpg", "b_01.jpg"]);
  });
});

describe("plan", () => {
  it("two items wanting one name, by policy", () => {
    const list = () => [item("a.jpg", { manualName: "cover.jpg" }), item("b.jpg", { manualName: "Cover.jpg" })];
    for (const policy of ["abort", "skip"] as const) {
      const items = list();
      const p = plan(items, [], { conflictPolicy: policy });
      expect(items.map((i) => p.previewsById.get(i.id)!.issues)).toEqual([["duplicate"], ["duplicate"]]);
      expect(p.conflicts).toBe(2);
      expect(p.willRename).toBe(0);
    }
    const items = list();
    const p = plan(items, [], { conflictPolicy: "autoSuffix" });
    expect(items.map((i) => p.previewsById.get(i.id)!.newName)).toEqual(["cover.jpg", "Cover_1.jpg"]);
    expect(p.previewsById.get(items[1].id)!.status).toBe("auto-resolved");
    expect(p.autoResolved).toBe(1);
    expect(p.willRename).toBe(2);
  });

  it("an item the back end cannot rename is never planned, even when ticked", () => {
    const items = [item("caf\uFFFD.jpg", { notRenamableReason: "file name is not valid UTF-8" }), item("b.jpg")];
    const p = plan(items, [rule("add", { text: "x_", position: "prefix" })]);
    expect(p.previewsById.get(items[0].id)).toMatchObject({ status: "not-renamable", changed: false, newName: "caf\uFFFD.jpg", issues: [] });
    expect(p.previewsById.get(items[1].id)).toMatchObject({ status: "ready", newName: "x_b.jpg" });
    expect([p.checked, p.willRename, p.errors, p.conflicts]).toEqual([1, 1, 0, 0]);
  });

  it("a swap in place is no conflict; a listed name is", () => {
    const items = [item("a.jpg", { manualName: "b.jpg" }), item("b.jpg", { manualName: "a.jpg" }), item("c.jpg", { manualName: "d.jpg" })];
    const p = plan(items, [], { conflictPolicy: "abort", dirEntries: { "/photos": ["a.jpg", "b.jpg", "c.jpg", "d.jpg"] } });
    expect(items.map((i) => p.previewsById.get(i.id)!.status)).toEqual(["ready", "ready", "conflict"]);
    expect(p.previewsById.get(items[2].id)!.issues).toEqual(["exists-on-disk"]);
  });

  it("a change of case frees only the exact name, as the back end does", () => {
    const alone = [item("a.jpg", { manualName: "A.jpg" })];
    expect(plan(alone, [], { dirEntries: { "/photos": ["a.jpg"] } }).previewsById.get(alone[0].id)!.status).toBe("ready");
    const beside = [item("a.jpg", { manualName: "A.jpg" })];
    const p = plan(beside, [], { conflictPolicy: "abort", dirEntries: { "/photos": ["a.jpg", "A.jpg"] } });
    expect(p.previewsById.get(beside[0].id)!.issues).toEqual(["exists-on-disk"]);
  });

  it.each([
    ["..", ["empty", "hidden", "ext-changed"]],
    ["   .jpg", ["empty"]],
    ["a:b.jpg", ["invalid-char"]],
    ["a?.jpg", ["windows-char"]],
    ["tab\t.jpg", ["windows-char"]],
    ["name ", ["trailing-dot-space", "ext-changed"]],
    ["name .jpg", []],
    ["CON.jpg", ["reserved-name"]],
    ["lpt9.png", ["reserved-name", "ext-changed"]],
    [`${"a".repeat(252)}.jpg`, ["too-long"]],
  ])("%j has the issues %j", (name, issues) => {
    const items = [item("x.jpg", { manualName: name })];
    const p = plan(items, []);
    expect(p.previewsById.get(items[0].id)!.issues).toEqual(issues);
    expect(p.previewsById.get(items[0].id)!.status).toBe(issues.length ? "error" : "ready");
    expect(p.errors).toBe(issues.length ? 1 : 0);
  });

  it("COM0 is fine and a new hidden name is a warning", () => {
    const items = [item("x.jpg", { manualName: "COM0.jpg" }), item("y.jpg", { manualName: ".y.jpg" })];
    const p = plan(items, []);
    expect(items.map((i) => p.previewsById.get(i.id)!.status)).toEqual(["ready", "warning"]);
    expect(p.warnings).toBe(1);
  });

  it("copying to a folder changes every ticked item and checks the folder's names", () => {
    const items = [item("a.jpg"), item("b.jpg", { checked: false })];
    const p = plan(items, [], { mode: "copy", outputDir: "/out", dirEntries: { "/out": ["a.jpg"] } });
    const first = p.previewsById.get(items[0].id)!;
    expect(first).toMatchObject({ changed: true, newName: "a_1.jpg", targetPath: "/out/a_1.jpg", status: "auto-resolved" });
    expect(p.previewsById.get(items[1].id)!.status).toBe("unchecked");
    expect(p).toMatchObject({ total: 2, checked: 1, willRename: 1 });
  });
});
