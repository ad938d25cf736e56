// The thumbnail image: asset URLs go through the cache, other URLs show directly, an answer for an
// older source is never shown, and a new source never blanks the loaded picture.
import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { flush, installFakeHost } from "../support/fake-host";

const shownSrc = (container: HTMLElement) => container.querySelector("img")?.getAttribute("src") ?? null;

describe("ThumbnailImage", () => {
  it("shows the second thumbnail when the source changes before the first arrives", async () => {
    const pending = new Map<string, (path: string) => void>();
    installFakeHost({ get_thumbnail: (args) => new Promise<string>((resolve) => pending.set(String(args.path), resolve)) });
    const { ThumbnailImage } = await import("@/components/thumbnail-image");
    const { toAssetUrl } = await import("@/ipc/asset-url");
    const { container, rerender } = render(<ThumbnailImage src={toAssetUrl("/p/a.png") + "?v=1"} />);
    await act(flush);
    rerender(<ThumbnailImage src={toAssetUrl("/p/b.png") + "?v=1"} />);
    await act(flush);
    await act(async () => pending.get("/p/b.png")!("/t/thumbnails/b.png"));
    await act(async () => pending.get("/p/a.png")!("/t/thumbnails/a.png"));
    expect(shownSrc(container)).toBe(toAssetUrl("/t/thumbnails/b.png") + "?v=1");
  });

  it("keeps the loaded picture on screen until the next source has loaded over it", async () => {
    const { ThumbnailImage } = await import("@/components/thumbnail-image");
    const { container, rerender } = render(<ThumbnailImage src="https://x.test/a.png?v=1" />);
    await act(flush);
    await act(async () => {
      container.querySelector("img")!.dispatchEvent(new Event("load"));
    });
    rerender(<ThumbnailImage src="https://x.test/a-done.png?v=2" />);
    await act(flush);
    const images = () => [...container.querySelectorAll("img")].map((img) => [img.getAttribute("src"), img.className.includes("opacity-100")]);
    expect(images()).toEqual([
      ["https://x.test/a.png?v=1", true],
      ["https://x.test/a-done.png?v=2", false],
    ]);
    const next = container.querySelectorAll("img")[1]!;
    await act(async () => {
      next.dispatchEvent(new Event("load"));
    });
    expect(images()).toEqual([["https://x.test/a-done.png?v=2", true]]);
    // The element that loaded is the one kept: nothing is fetched again.
    expect(container.querySelector("img")).toBe(next);
  });

  it("shows a URL that is not an asset URL directly, without asking the host", async () => {
    const host = installFakeHost({ get_thumbnail: () => "/never.png" });
    const { ThumbnailImage } = await import("@/components/thumbnail-image");
    const { container } = render(<ThumbnailImage src="blob:http://127.0.0.1/abc" />);
    await act(flush);
    expect(shownSrc(container)).toBe("blob:http://127.0.0.1/abc");
    expect(host.calls).toHaveLength(0);
  });

  it("waits before asking when deferred", async () => {
    const host = installFakeHost({ get_thumbnail: () => "/t/thumbnails/x.png" });
    const { ThumbnailImage } = await import("@/components/thumbnail-image");
    const { toAssetUrl } = await import("@/ipc/asset-url");
    const { container } = render(<ThumbnailImage src={toAssetUrl("/p/x.png")} defer />);
    await act(flush);
    expect(host.calls).toHaveLength(0);
    expect(shownSrc(container)).toBeNull();
    await act(() => new Promise((r) => setTimeout(r, 260)));
    expect(host.callsOf("get_thumbnail")).toEqual([{ path: "/p/x.png", maxEdge: 360 }]);
  });

  it("shows the fallback when the image cannot be loaded", async () => {
    const { ThumbnailImage } = await import("@/components/thumbnail-image");
    const { container, getByText } = render(<ThumbnailImage src="https://example.invalid/x.png" fallback={<span>no preview</span>} />);
    await act(flush);
    await act(async () => {
      container.querySelector("img")!.dispatchEvent(new Event("error"));
    });
    expect(getByText("no preview")).toBeTruthy();
    expect(container.querySelector("img")).toBeNull();
  });
});
