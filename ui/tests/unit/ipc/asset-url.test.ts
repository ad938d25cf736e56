// Local paths to asset URLs and back: the two must be inverse for absolute paths, query included.
import { describe, expect, it } from "vitest";
import { installFakeHost } from "../support/fake-host";

async function assetModule() {
  installFakeHost();
  return import("@/ipc/asset-url");
}

describe("toAssetUrl ⇄ assetUrlToPath", () => {
  it.each([
    ["/home/ann/Pictures/beach day.png", "?v=1712345678901"],
    ["/tmp/a#b%20c?.jpg", ""],
    ["C:\\Users\\Ann\\Pictures\\été 2024.JPG", "?v=3"],
    ["D:/photos/x.webp", "?v=9"],
    ["\\\\nas\\share\\photos\\x.tif", "?v=2"],
    ["/home/ann/图片/猫.heic", "?v=1"],
  ])("%s with %j round-trips", async (path, version) => {
    const { toAssetUrl, assetUrlToPath } = await assetModule();
    const url = toAssetUrl(path) + version;
    expect(url.startsWith("asset://localhost/")).toBe(true);
    expect(assetUrlToPath(url)).toEqual({ path, version });
  });

  it("accepts the Windows web view's form of the same address", async () => {
    const { assetUrlToPath } = await assetModule();
    expect(assetUrlToPath("http://asset.localhost/C%3A%5Cpics%5Ca.png?v=5")).toEqual({ path: "C:\\pics\\a.png", version: "?v=5" });
    expect(assetUrlToPath("https://asset.localhost/%2Fhome%2Fa.png")).toEqual({ path: "/home/a.png", version: "" });
  });

  it.each([
    ["a thumbnail", "asset://localhost/%2Fhome%2Fu%2F.cache%2Fapp.morvane.desktop%2Fthumbnails%2Fab.png"],
    ["another scheme", "https://example.com/%2Fhome%2Fa.png"],
    ["another host", "asset://elsewhere/%2Fhome%2Fa.png"],
    ["a data URL", "data:image/png;base64,AAAA"],
    ["a blob URL", "blob:http://127.0.0.1/1234"],
    ["broken percent-encoding", "asset://localhost/%E0%A4%A"],
    ["no URL at all", "not a url"],
    ["empty", ""],
  ])("%s gives no path", async (_, url) => {
    const { assetUrlToPath } = await assetModule();
    expect(assetUrlToPath(url)).toBeNull();
  });

  it("gives no path outside the desktop host", async () => {
    const { toAssetUrl, assetUrlToPath } = await import("@/ipc/asset-url");
    expect(assetUrlToPath(toAssetUrl("/home/a.png"))).toBeNull();
  });
});
