// The compress screen's commands on the fake host: the open dialog gives the files, their facts come
// from the table, and a run is held until the test answers it.
import type { FileFacts } from "./session";

/** Runs in the page after the frame's fake host: answers the compress screen's commands. */
export function installCompressHost(options: { files: FileFacts[] }): void {
  const host = (window as unknown as Record<string, any>).__fakeHost;
  const byPath = new Map(options.files.map((f) => [f.path, f]));
  Object.assign(host.replies, {
    "plugin:dialog|open": () => options.files.map((f) => f.path),
    file_meta: (args: any) => ({ name: byPath.get(args.path)!.name, sizeBytes: byPath.get(args.path)!.sizeBytes, modifiedMs: null }),
    get_thumbnail: (args: any) => args.path,
    cancel_compress: () => true,
    compress_images: (args: any) => host.hold(args.requests),
  });
}
