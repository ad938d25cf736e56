// The rename screen mounted against a fake host whose scan answers one entry per path (4 × 3
// pixels, in the path's folder) and whose listing finds every folder empty.
import { installFakeHost, type CommandHandler, type FakeHost } from "../support/fake-host";
import { renderWorkspace } from "../support/render-workspace";
import { folderOfPath, nameOfPath } from "@/tools/rename/rename-logic";

export const scanEntry = (path: string, extra: object = {}) => ({
  path, name: nameOfPath(path), directory: folderOfPath(path), parentFolder: nameOfPath(folderOfPath(path)), sizeBytes: 100, width: 4, height: 3,
  createdMs: null, modifiedMs: 1, takenDate: null, cameraModel: null, ...extra,
});

export async function renderRename(extra: Record<string, CommandHandler> = {}): Promise<FakeHost> {
  const host = installFakeHost({
    rename_scan_paths: (args) => (args.paths as string[]).map((p) => scanEntry(p)),
    rename_list_dir_entries: (args) => Object.fromEntries((args.dirs as string[]).map((d) => [d, []])),
    ...extra,
  });
  await renderWorkspace(async () => (await import("@/tools/rename/rename-workspace")).RenameWorkspace);
  return host;
}
