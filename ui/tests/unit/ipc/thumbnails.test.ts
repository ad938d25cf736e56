// The thumbnail cache: shared pending requests, first-in first-out eviction at 600, failures cached
// as the full image.
import { describe, expect, it, vi } from "vitest";
import { flush, installFakeHost } from "../support/fake-host";

describe("FifoPromiseCache", () => {
  it("evicts the oldest entry, and a hit does not refresh it", async () => {
    const { FifoPromiseCache } = await import("@/ipc/thumbnails");
    const cache = new FifoPromiseCache<string>(3);
    const make = vi.fn((k: string) => Promise.resolve(k));
    for (const key of ["a", "b", "c"]) void cache.getOrCreate(key, () => make(key));
    void cache.getOrCreate("a", () => make("a")); // a hit: no refresh
    void cache.getOrCreate("d", () => make("d")); // evicts a
    expect(cache.size).toBe(3);
    void cache.getOrCreate("b", () => make("b")); // still cached
    void cache.getOrCreate("a", () => make("a")); // asked again, evicts b
    expect(make.mock.calls.map(([k]) => k)).toEqual(["a", "b", "c", "d", "a"]);
  });
});

describe("requestThumbnail", () => {
  it("asks the host once for concurrent requests of the same key", async () => {
    let release!: (path: string) => void;
    const host = installFakeHost({ get_thumbnail: () => new Promise<string>((resolve) => (release = resolve)) });
    const { requestThumbnail } = await import("@/ipc/thumbnails");
    const first = requestThumbnail("/p/a.png", "?v=1");
    const second = requestThumbnail("/p/a.png", "?v=1");
    await flush();
    release("/cache/thumbnails/a.png");
    expect(await first).toBe("asset://localhost/%2Fcache%2Fthumbnails%2Fa.png?v=1");
    expect(await second).toBe(await first);
    expect(host.callsOf("get_thumbnail")).toEqual([{ path: "/p/a.png", maxEdge: 360 }]);
  });

  it("keys by path, version and edge, and asks again for the first key after 600 others", async () => {
    const host = installFakeHost({ get_thumbnail: (args) => `/thumbnails/${String(args.path).slice(1)}` });
    const { requestThumbnail, THUMBNAIL_CACHE_LIMIT } = await import("@/ipc/thumbnails");
    expect(THUMBNAIL_CACHE_LIMIT).toBe(600);
    await requestThumbnail("/first.png");
    await requestThumbnail("/first.png", "?v=2");
    await requestThumbnail("/first.png", "", 120);
    await requestThumbnail("/first.png");
    expect(host.callsOf("get_thumbnail")).toHaveLength(3);
    for (let i = 0; i < 597; i++) await requestThumbnail(`/other-${i}.png`);
    await requestThumbnail("/first.png"); // 600 keys: still cached
    expect(host.callsOf("get_thumbnail")).toHaveLength(600);
    await requestThumbnail("/one-more.png"); // the 601st pushes out "/first.png||360"
    await requestThumbnail("/first.png");
    expect(host.callsOf("get_thumbnail").at(-1)).toEqual({ path: "/first.png", maxEdge: 360 });
    expect(host.callsOf("get_thumbnail")).toHaveLength(602);
  });

  it("falls back to the image itself when the host fails, and caches that", async () => {
    const host = installFakeHost({
      get_thumbnail: () => {
        throw "decode failed";
      },
    });
    const { requestThumbnail } = await import("@/ipc/thumbnails");
    expect(await requestThumbnail("/p/b c.png", "?v=7")).toBe("asset://localhost/%2Fp%2Fb%20c.png?v=7");
    await requestThumbnail("/p/b c.png", "?v=7");
    expect(host.callsOf("get_thumbnail")).toHaveLength(1);
  });
});
