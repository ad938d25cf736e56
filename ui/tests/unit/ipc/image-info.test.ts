// Reading an image's facts: name and size from the host, natural size from the web view's decoder,
// and dropping results of work that was superseded.
import { afterEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../support/fake-host";

const RealImage = window.Image;

/** An image element that "decodes" every source whose name does not contain "broken". */
class DecodingImage {
  naturalWidth = 0;
  naturalHeight = 0;
  decoding = "auto";
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(value: string) {
    setTimeout(() => {
      if (value.includes("broken")) return this.onerror?.();
      this.naturalWidth = 640;
      this.naturalHeight = 480;
      this.onload?.();
    }, 0);
  }
}

afterEach(() => {
  window.Image = RealImage;
});

describe("loadImageInfo", () => {
  it("combines the host's name and size with the decoded size", async () => {
    window.Image = DecodingImage as unknown as typeof Image;
    const host = installFakeHost({ file_meta: (args) => ({ name: String(args.path).split("/").pop(), sizeBytes: 2048, modifiedMs: null }) });
    const { loadImageInfo } = await import("@/ipc/image-info");
    const info = await loadImageInfo("/pics/Holiday.JPEG");
    expect(info).toMatchObject({
      name: "Holiday.JPEG", path: "/pics/Holiday.JPEG", src: "asset://localhost/%2Fpics%2FHoliday.JPEG", width: 640, height: 480, sizeBytes: 2048, kind: "jpeg",
    });
    expect(info.id).toMatch(/^[0-9a-f-]{36}$/);
    expect((await loadImageInfo("/pics/scan")).kind).toBe("png");
    expect(host.callsOf("file_meta")).toEqual([{ path: "/pics/Holiday.JPEG" }, { path: "/pics/scan" }]);
  });

  it("rejects with the caller's text when the web view cannot decode the file", async () => {
    window.Image = DecodingImage as unknown as typeof Image;
    installFakeHost({ file_meta: () => ({ name: "broken.png", sizeBytes: 1, modifiedMs: null }) });
    const { loadImageInfo } = await import("@/ipc/image-info");
    await expect(loadImageInfo("/pics/broken.png")).rejects.toThrow("Couldn't read the image");
    await expect(loadImageInfo("/pics/broken.png", "Not an image")).rejects.toThrow("Not an image");
  });

  it("passes the host's refusal on unchanged", async () => {
    installFakeHost({
      file_meta: () => {
        throw "No such file or directory (os error 2)";
      },
    });
    const { loadImageInfo } = await import("@/ipc/image-info");
    await expect(loadImageInfo("/gone.png")).rejects.toBe("No such file or directory (os error 2)");
  });
});

describe("unlessAborted", () => {
  it("drops the result of aborted work and passes other errors through", async () => {
    const { unlessAborted, isAbortError } = await import("@/ipc/abortable");
    const controller = new AbortController();
    const late = unlessAborted(controller.signal, new Promise((resolve) => setTimeout(() => resolve("stale"), 5)));
    controller.abort();
    await expect(late).rejects.toSatisfy(isAbortError);
    await expect(unlessAborted(new AbortController().signal, Promise.reject("disk full"))).rejects.toBe("disk full");
    await expect(unlessAborted(new AbortController().signal, Promise.resolve(7))).resolves.toBe(7);
    await expect(unlessAborted(controller.signal, Promise.resolve(7))).rejects.toSatisfy(isAbortError);
  });
});
