// What a screen draws past its boxes: a control or text whose content is wider than its box (scroll
// width above client width), the way the browser runs find cut-off labels.
import type { Locator } from "playwright-core";

export interface Overflow {
  where: string;
  text: string;
  scrollWidth: number;
  clientWidth: number;
}

/**
 * In the open screen: the header's controls outside the header or the window, and every element of
 * the header, the side panels, the toolbars, the footers and the rail whose content is wider than
 * its box. Scrolling boxes are left out (they scroll), and so is a shortened text whose tooltip
 * (its own or its button's) carries it whole.
 */
export function overflowsIn(region: Locator): Promise<Overflow[]> {
  return region.evaluate((section) => {
    const out: { where: string; text: string; scrollWidth: number; clientWidth: number }[] = [];
    const visible = (el: Element) => el.getClientRects().length > 0;
    const label = (el: Element) => ((el as HTMLElement).innerText || (el as HTMLInputElement).value || el.getAttribute("aria-label") || el.tagName).trim().slice(0, 80);
    const header = section.querySelector(":scope > header, [data-slot='batch-header']");
    const windowWidth = document.documentElement.clientWidth;
    if (header) {
      const box = header.getBoundingClientRect();
      for (const control of header.querySelectorAll("button, input, [role='group'], [data-slot='batch-count'], h1")) {
        if (!visible(control)) continue;
        const r = control.getBoundingClientRect();
        if (r.left < box.left - 0.5 || r.right > Math.min(box.right, windowWidth) + 0.5 || r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5) {
          out.push({ where: "header (outside)", text: label(control), scrollWidth: Math.round(r.right), clientWidth: Math.round(box.right) });
        }
      }
    }
    const areas: [string, Element][] = [];
    if (header) areas.push(["header", header]);
    for (const aside of section.querySelectorAll("aside")) areas.push(["panel", aside]);
    for (const bar of section.querySelectorAll("footer, [data-slot$='toolbar'], [data-slot='vectorize-status']")) areas.push(["footer/toolbar", bar]);
    areas.push(["rail", document.querySelector("#tool-rail")!]);
    for (const [where, area] of areas) {
      for (const el of [area, ...area.querySelectorAll("*")]) {
        if (!(el instanceof HTMLElement) || !visible(el) || el.clientWidth === 0) continue;
        const style = getComputedStyle(el);
        if (style.overflowX === "auto" || style.overflowX === "scroll") continue;
        // A text held to a few lines is cut when it needs more of them.
        const clamped = style.webkitLineClamp !== "none" && style.webkitLineClamp !== "" && el.scrollHeight > el.clientHeight + 1;
        if (el.scrollWidth <= el.clientWidth + 1 && !clamped) continue;
        const tip = el.closest("[title]")?.getAttribute("title") ?? "";
        const text = label(el);
        if (tip && text && tip.includes(text.replace(/…$/, ""))) continue;
        out.push({ where, text, scrollWidth: el.scrollWidth, clientWidth: el.clientWidth });
      }
    }
    return out;
  });
}

/**
 * Inside `root` (and the rail when asked): every visible text, control, card and settings row whose
 * content is wider than its box. Layout boxes without text of their own are left out (a list that
 * reaches into its parent's padding for its scroll bar is not a cut-off text), and so are scrolling
 * boxes, screen-reader-only texts and a shortened text whose tooltip carries it whole; texts held
 * to a few lines may end in an ellipsis.
 */
export function overflowsOfTexts(root: Locator, options: { rail?: boolean } = {}): Promise<Overflow[]> {
  return root.evaluate((area, withRail) => {
    const out: { where: string; text: string; scrollWidth: number; clientWidth: number }[] = [];
    const visible = (el: Element) => el.getClientRects().length > 0;
    const label = (el: Element) => ((el as HTMLElement).innerText || (el as HTMLInputElement).value || el.getAttribute("aria-label") || el.tagName).trim().slice(0, 80);
    const boxes = "button, input, label, [role='button'], [role='tab'], [role='radio'], [role='combobox'], [data-slot='tool-card'], [data-slot='settings-row']";
    const ownText = (el: Element) => [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== "");
    const areas: [string, Element][] = [["screen", area]];
    if (withRail) areas.push(["rail", document.querySelector("#tool-rail")!]);
    for (const [where, root] of areas) {
      for (const el of [root, ...root.querySelectorAll("*")]) {
        if (!(el instanceof HTMLElement) || !visible(el) || el.clientWidth <= 1) continue;
        if (!el.matches(boxes) && !ownText(el)) continue;
        const style = getComputedStyle(el);
        if (style.overflowX === "auto" || style.overflowX === "scroll") continue;
        if (el.scrollWidth <= el.clientWidth + 1) continue;
        const tip = el.closest("[title]")?.getAttribute("title") ?? "";
        const text = label(el);
        if (tip && text && tip.includes(text.replace(/…$/, ""))) continue;
        out.push({ where, text, scrollWidth: el.scrollWidth, clientWidth: el.clientWidth });
      }
    }
    return out;
  }, options.rail ?? false);
}
