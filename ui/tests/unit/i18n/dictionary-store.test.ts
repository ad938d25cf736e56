// Loading dictionaries: one load per language at a time, kept once loaded, retried after a failure.
import { describe, expect, it, vi } from "vitest";
import { DICTIONARY_LOADERS, DictionaryStore } from "@/i18n/dictionary-store";
import { en } from "@/i18n/dictionaries/en";
import { LOCALES } from "@/i18n/locales";

describe("DictionaryStore", () => {
  it("shares a pending load and keeps the result", async () => {
    const loader = vi.fn(async () => ({ "home.title": "Start" }));
    const store = new DictionaryStore({ de: loader });
    const [a, b] = await Promise.all([store.load("de"), store.load("de")]);
    expect(a).toBe(b);
    expect(await store.load("de")).toBe(a);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(store.peek("de")).toBe(a);
  });

  it("has English from the start and forgets a failed load", async () => {
    let fail = true;
    const loader = vi.fn(async () => {
      if (fail) throw new Error("offline");
      return { "home.title": "Accueil" };
    });
    const store = new DictionaryStore({ fr: loader });
    expect(store.peek("en")).toBe(en);
    await expect(store.load("fr")).rejects.toThrow("offline");
    fail = false;
    await expect(store.load("fr")).resolves.toEqual({ "home.title": "Accueil" });
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("has a script for every language but English", async () => {
    expect(Object.keys(DICTIONARY_LOADERS).sort()).toEqual(LOCALES.filter((l) => l !== "en").sort());
    await expect(DICTIONARY_LOADERS.ja()).resolves.toBeTypeOf("object");
  });
});
