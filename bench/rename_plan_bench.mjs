// plan_renames over 5,000 items with a template, a case and a numbering rule, in Node: the plan is
// recomputed on every keystroke, so one pass must fit in a frame (16 ms). The TypeScript module is
// transpiled on the fly with the interface's own compiler. Run: node bench/rename_plan_bench.mjs
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "ui", "package.json"));
const ts = require("typescript");
const source = readFileSync(join(root, "ui/src/tools/rename/rename-plan.ts"), "utf8");
const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
const scratch = mkdtempSync(join(tmpdir(), "rename-plan-bench-"));
const file = join(scratch, "rename-plan.mjs");
writeFileSync(file, js);
const { plan_renames } = await import(pathToFileURL(file).href);
rmSync(scratch, { recursive: true, force: true });

const count = 5000;
const items = [];
const names = {};
for (let i = 0; i < count; i++) {
  const directory = `/photos/shoot-${i % 10}`;
  const name = `IMG_${String(i).padStart(5, "0")}.JPG`;
  (names[directory] ??= []).push(name);
  items.push({
    id: `id-${i}`, path: `${directory}/${name}`, name, directory, parentFolder: `shoot-${i % 10}`, sizeBytes: 4_000_000,
    width: 4000, height: 3000, createdMs: 1_700_000_000_000 + i, modifiedMs: 1_700_000_000_000 + i,
    takenDate: "2024-05-06 07:08:09", cameraModel: "Canon EOS R5", src: "", checked: true, manualName: null,
  });
}
const rules = [
  { id: "t", type: "template", enabled: true, pattern: "{folder}_{taken}_{camera}_{index}", dateFormat: "YYYY-MM-DD", indexStart: 1, indexStep: 1, indexPadding: 4, resetPerFolder: true },
  { id: "c", type: "case", enabled: true, mode: "kebab" },
  { id: "n", type: "numbering", enabled: true, position: "suffix", start: 1, step: 1, padding: 3, separator: "_", resetPerFolder: false },
];
const input = { items, rules, mode: "inplace", outputDir: null, conflictPolicy: "autoSuffix", dirEntries: names };

for (let i = 0; i < 5; i++) plan_renames(input);  // warm-up: let the JIT settle
const times = [];
for (let i = 0; i < 30; i++) {
  const start = performance.now();
  const plan = plan_renames(input);
  times.push(performance.now() - start);
  if (plan.willRename !== count) throw new Error(`expected ${count} renames, got ${plan.willRename}`);
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`plan_renames, ${count} items, template + case + numbering: median ${median.toFixed(2)} ms, best ${times[0].toFixed(2)} ms, worst ${times.at(-1).toFixed(2)} ms (goal < 16 ms)`);

// A virtual machine can run memory-bound code twice as slowly in some stretches as in others, its
// arithmetic unchanged. A fixed reference of the plan's kinds of work (look-ups in a map of 5,000
// names, small records made) run beside it tells a slow stretch from a slower plan.
const keys = items.map((item) => item.path);
const index = new Map(keys.map((key, i) => [key, i]));
function reference() {
  let sum = 0;
  let last = null;
  for (let r = 0; r < 20; r++)
    for (let i = 0; i < count; i++) {
      sum += index.get(keys[i]);
      last = { at: i, key: keys[i], parts: [i, sum] };
    }
  return [sum, last];
}
for (let i = 0; i < 5; i++) reference();
const probe = [];
for (let i = 0; i < 15; i++) {
  const start = performance.now();
  reference();
  probe.push(performance.now() - start);
}
probe.sort((a, b) => a - b);
console.log(`  reference of map look-ups and small records: median ${probe[Math.floor(probe.length / 2)].toFixed(2)} ms (compare runs by it: it moves with the machine, not the plan)`);
process.exitCode = median < 16 ? 0 : 1;
