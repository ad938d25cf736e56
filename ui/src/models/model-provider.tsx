// Puts the window's model store in reach of every screen (`useModels`) and shows its notices as
// toasts in the current language.
import { createContext, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { toast } from "@/components/toast";
import { useI18n } from "@/i18n/i18n-provider";
import type { Translate } from "@/i18n/translate";
import type { ModelEntry } from "@/ipc/commands/models";
import { ModelStore, type ModelNotice, type ModelStoreState } from "./model-store";

export interface ModelsValue extends ModelStoreState {
  refresh: () => Promise<ModelEntry[]>;
  /** The list and the models folder together (start-up, and each opening of Settings). */
  refreshAll: () => Promise<void>;
  downloadModels: (modelIds: readonly string[], displayName?: string) => Promise<boolean>;
  cancelDownloads: (modelIds: readonly string[]) => Promise<void>;
  deleteModels: (modelIds: readonly string[], displayName?: string) => Promise<boolean>;
  openModelsFolder: () => Promise<void>;
  getMissingRequiredModels: (toolId: string) => ModelEntry[];
  desktop: boolean;
}

const ModelsContext = createContext<ModelsValue | null>(null);

export function showModelNotice(notice: ModelNotice, t: Translate): void {
  const title = "title" in notice ? t(notice.title) : notice.text;
  const options = {
    ...(notice.description !== undefined ? { description: notice.description } : {}),
    ...(notice.duration !== undefined ? { duration: notice.duration } : {}),
  };
  if (notice.kind === "success") toast.success(title, options);
  else if (notice.kind === "error") toast.error(title, options);
  else toast(title, options);
}

export function ModelProvider({ children, store: given }: { children: ReactNode; store?: ModelStore }) {
  const { t } = useI18n();
  const tRef = useRef(t);
  useEffect(() => {
    tRef.current = t;
  }, [t]);
  const [store] = useState(() => given ?? new ModelStore({ notify: (notice) => showModelNotice(notice, tRef.current) }));
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  useEffect(() => store.start(), [store]);

  // The operations keep their identity for the store's life; only the state changes.
  const operations = useMemo(
    () => ({
      refresh: () => store.refresh(),
      refreshAll: () => store.refreshAll(),
      downloadModels: (ids: readonly string[], name?: string) => store.downloadModels(ids, name),
      cancelDownloads: (ids: readonly string[]) => store.cancelDownloads(ids),
      deleteModels: (ids: readonly string[], name?: string) => store.deleteModels(ids, name),
      openModelsFolder: () => store.openModelsFolder(),
      getMissingRequiredModels: store.getMissingRequiredModels,
      desktop: store.desktop,
    }),
    [store],
  );
  const value = useMemo<ModelsValue>(() => ({ ...state, ...operations }), [state, operations]);
  return <ModelsContext.Provider value={value}>{children}</ModelsContext.Provider>;
}

export function useModels(): ModelsValue {
  const value = useContext(ModelsContext);
  if (!value) throw new Error("useModels must be used within ModelProvider");
  return value;
}
