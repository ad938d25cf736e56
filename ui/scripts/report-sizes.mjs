// Prints the size of every file of the built interface, plain and Brotli-compressed as the shell
// embeds it, and fails when the build leaves the embedded layout or outgrows its budget.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = process.argv[2] ?? join(process.cwd(), "dist");
const BUDGET = {
  totalCompressed: 2_500_000, // the reference build is about 2.3 MB compressed
  mainModulePlain: 300_000, // about 245 KB in the reference build
  vendorChunkPlain: 350_000, // 0.2 to 0.3 MB each in the reference build
  dictionaryCompressed: 40_000, // one language's texts, fetched when it is first chosen
  firstScreenPlain: 600_000, // the scripts loaded before Home paints: about 0.52 MB in the reference build
};
const LANGUAGES = ["de", "es", "fr", "id", "it", "ja", "ko", "pl", "pt", "ru", "th", "tr", "vi", "zh"];
const WORKSPACES = [
  "compress", "convert", "crop-resize", "cutout", "eraser", "exif", "face-mosaic", "gif-editor", "mockup", "outline",
  "pipeline", "remove-bg", "rename", "rotate", "split", "stitch", "upscale", "vectorize", "watermark", "white-bg",
];
const HASH = "-[A-Za-z0-9_-]{8}";

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const files = walk(dist).map((path) => {
  const data = readFileSync(path);
  const compressed = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  return { key: "/" + relative(dist, path).split("\\").join("/"), plain: data.length, compressed };
});
files.sort((a, b) => b.plain - a.plain);

const kb = (n) => `${(n / 1024).toFixed(1)} KB`.padStart(11);
const total = files.reduce((sum, f) => ({ plain: sum.plain + f.plain, compressed: sum.compressed + f.compressed }), { plain: 0, compressed: 0 });
console.log(`${"file".padEnd(66)}${"plain".padStart(11)}${"brotli".padStart(11)}`);
for (const f of files) console.log(`${f.key.padEnd(66)}${kb(f.plain)}${kb(f.compressed)}`);
console.log(`${`total (${files.length} files)`.padEnd(66)}${kb(total.plain)}${kb(total.compressed)}`);

const problems = [];
const keys = files.map((f) => f.key);
const find = (pattern) => files.filter((f) => pattern.test(f.key));
const expectOne = (label, pattern) => {
  const found = find(pattern);
  if (found.length !== 1) problems.push(`expected one ${label}, found ${found.length}`);
  return found[0];
};

if (!keys.includes("/index.html")) problems.push("no /index.html");
for (const icon of ["/icon-app.svg", "/logo.svg"]) if (!keys.includes(icon)) problems.push(`no ${icon}`);
const main = expectOne("main module", new RegExp(`^/assets/index${HASH}\\.js$`));
expectOne("style sheet", new RegExp(`^/assets/index${HASH}\\.css$`));
for (const vendor of ["vendor-react", "vendor-motion", "vendor-ui", "vendor-kit"]) {
  const chunk = expectOne(vendor, new RegExp(`^/assets/${vendor}${HASH}\\.js$`));
  if (chunk && chunk.plain > BUDGET.vendorChunkPlain) problems.push(`${chunk.key} is ${chunk.plain} bytes, over ${BUDGET.vendorChunkPlain}`);
}
for (const code of LANGUAGES) {
  const chunk = expectOne(`"${code}" dictionary`, new RegExp(`^/assets/${code}${HASH}\\.js$`));
  if (chunk && chunk.compressed > BUDGET.dictionaryCompressed)
    problems.push(`${chunk.key} is ${chunk.compressed} bytes compressed, over ${BUDGET.dictionaryCompressed}`);
}
for (const tool of WORKSPACES) expectOne(`${tool} workspace`, new RegExp(`^/assets/${tool}-workspace${HASH}\\.js$`));
const sans = find(new RegExp(`^/assets/ibm-plex-sans-(cyrillic|latin|latin-ext|vietnamese)-(400|500|600)-normal${HASH}\\.woff2?$`));
const mono = find(new RegExp(`^/assets/ibm-plex-mono-(cyrillic|latin|latin-ext|vietnamese)-(400|500)-normal${HASH}\\.woff2?$`));
const fonts = find(/\.woff2?$/);
if (sans.length !== 24 || mono.length !== 16 || fonts.length !== 40) {
  problems.push(`expected 24 IBM Plex Sans and 16 IBM Plex Mono files, found ${sans.length}, ${mono.length} (${fonts.length} fonts in all)`);
}
// What the page loads before Home paints: its module script and the module preloads. The animation
// library and the kit's tool-only chunk come after the first paint.
const page = files.find((f) => f.key === "/index.html");
if (page) {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const first = [...html.matchAll(/<(?:script type="module"[^>]*src|link rel="modulepreload"[^>]*href)="([^"]+)"/g)].map((m) => m[1]);
  for (const late of ["vendor-motion", "vendor-kit"]) {
    if (first.some((key) => key.startsWith(`/assets/${late}-`))) problems.push(`the page loads ${late} before its first paint`);
  }
  for (const needed of ["vendor-react", "vendor-ui"]) {
    if (!first.some((key) => key.startsWith(`/assets/${needed}-`))) problems.push(`the page does not preload ${needed}`);
  }
  const firstPlain = first.reduce((sum, key) => sum + (files.find((f) => f.key === key)?.plain ?? 0), 0);
  console.log(`first screen: ${first.length} scripts, ${(firstPlain / 1024).toFixed(1)} KB plain`);
  if (firstPlain > BUDGET.firstScreenPlain) problems.push(`the first screen loads ${firstPlain} bytes of script, over ${BUDGET.firstScreenPlain}`);
}
if (main && main.plain > BUDGET.mainModulePlain) problems.push(`the main module is ${main.plain} bytes, over ${BUDGET.mainModulePlain}`);
if (total.compressed > BUDGET.totalCompressed) problems.push(`the build is ${total.compressed} bytes compressed, over ${BUDGET.totalCompressed}`);

if (problems.length > 0) {
  for (const problem of problems) console.error(`size check: ${problem}`);
  process.exit(1);
}
console.log("size check: layout and budget ok");
