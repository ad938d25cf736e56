// The device pictures the mockup screen fetches on demand: a thumbnail per variant key for the
// picker, and the frame and mask that draw a slot's device. Each key is asked for at most once for
// its thumbnail and once for its assets while the screen lives; a failure frees the key (the next
// need asks again) and keeps its text for the stage.
//
// API: const assets = useDeviceAssets(t)
//   assets.thumbs / frames / errors / loading   by variant key
//   assets.requestThumb(deviceId, variantId)     the picker's rows and the selected variant
//   assets.ensureFrame(deviceId, variant)        a slot shows that raster device
//   assets.cached / setCached(keys)               the keys the back end holds (from the catalog)
import { useCallback, useMemo, useRef, useState } from "react";
import { toAssetUrl } from "@/ipc/asset-url";
import { errorText } from "@/ipc/bridge";
import { mockupEnsureDeviceAssets } from "@/ipc/commands/mockup";
import type { Translate } from "@/i18n/translate";
import { assetOutcome, OncePerKey, variantKey, type DeviceVariant } from "./mockup-devices";
import { loadDeviceFrame, type PreviewFrame } from "./mockup-preview";

type ByKey<T> = Readonly<Record<string, T>>;

export interface DeviceAssets {
  thumbs: ByKey<string>;
  frames: ByKey<PreviewFrame>;
  errors: ByKey<string>;
  loading: ReadonlySet<string>;
  cached: ReadonlySet<string>;
  setCached: (keys: readonly string[]) => void;
  requestThumb: (deviceId: string, variantId: string) => void;
  ensureFrame: (deviceId: string, variant: DeviceVariant) => void;
}

export function useDeviceAssets(t: Translate): DeviceAssets {
  const [thumbs, setThumbs] = useState<ByKey<string>>({});
  const [frames, setFrames] = useState<ByKey<PreviewFrame>>({});
  const [errors, setErrors] = useState<ByKey<string>>({});
  const [loading, setLoading] = useState<ReadonlySet<string>>(new Set());
  const [cached, setCachedState] = useState<ReadonlySet<string>>(new Set());
  const asked = useMemo(() => ({ thumbs: new OncePerKey(), frames: new OncePerKey() }), []);
  const tr = useRef(t);
  tr.current = t;

  const fail = useCallback((key: string, text: string) => setErrors((e) => ({ ...e, [key]: text })), []);
  const clearError = useCallback(
    (key: string) =>
      setErrors((e) => {
        if (!(key in e)) return e;
        const { [key]: _gone, ...rest } = e;
        return rest;
      }),
    [],
  );
  const setLoadingKey = useCallback(
    (key: string, on: boolean) =>
      setLoading((set) => {
        const next = new Set(set);
        if (on) next.add(key);
        else next.delete(key);
        return next;
      }),
    [],
  );

  const requestThumb = useCallback(
    (deviceId: string, variantId: string) => {
      const key = variantKey(deviceId, variantId);
      if (!asked.thumbs.claim(key)) return;
      mockupEnsureDeviceAssets(deviceId, variantId, true).then(
        (reply) => {
          if (reply.thumbPath) setThumbs((m) => ({ ...m, [key]: toAssetUrl(reply.thumbPath!) }));
        },
        (error: unknown) => {
          asked.thumbs.release(key);
          fail(key, errorText(error));
        },
      );
    },
    [asked, fail],
  );

  const ensureFrame = useCallback(
    (deviceId: string, variant: DeviceVariant) => {
      const variantId = variant.id;
      const key = variantKey(deviceId, variantId);
      if (!asked.frames.claim(key)) return;
      setLoadingKey(key, true);
      clearError(key);
      void (async () => {
        try {
          const outcome = assetOutcome(await mockupEnsureDeviceAssets(deviceId, variantId, false));
          if (outcome.kind === "unavailable") throw new Error(tr.current("mockup.assets.unavailable"));
          if (outcome.thumbPath) setThumbs((m) => ({ ...m, [key]: toAssetUrl(outcome.thumbPath!) }));
          // The mask's grey becomes the screen's alpha, and the notch is found where the catalog gives no insets.
          const frame = await loadDeviceFrame(toAssetUrl(outcome.framePath), toAssetUrl(outcome.maskPath), variant);
          setFrames((m) => ({ ...m, [key]: frame }));
          setCachedState((set) => new Set(set).add(key));
        } catch (error) {
          asked.frames.release(key);
          fail(key, errorText(error));
        } finally {
          setLoadingKey(key, false);
        }
      })();
    },
    [asked, clearError, fail, setLoadingKey],
  );

  const setCached = useCallback((keys: readonly string[]) => setCachedState(new Set(keys)), []);

  return { thumbs, frames, errors, loading, cached, setCached, requestThumb, ensureFrame };
}
