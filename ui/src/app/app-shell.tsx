// The root view: the rail, the Home screen or the open tool's workspace (every opened workspace
// stays mounted), the settings, about and update dialogs, the model download prompt, and the frame's
// one global shortcut. The dialogs load after the first paint, or at once when one is asked for.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { onCheckUpdates, onOpenDocs, onShowAbout, onShowSettings } from "@/ipc/events";
import { appInfo as fetchAppInfo, type AppInfo } from "@/ipc/commands/files";
import type { Unlisten } from "@/ipc/bridge";
import { useI18n } from "@/i18n/i18n-provider";
import { useAfterFirstPaint } from "@/lib/after-paint";
import { setPlatform, usePlatform } from "@/lib/platform";
import { missingRequiredModels } from "@/models/model-groups";
import { useModels } from "@/models/model-provider";
import type { SettingsSection } from "@/settings/settings-dialog";
import { useUpdates } from "@/update/update-provider";
import { contactUrl, docsUrl, openPage } from "./external-pages";
import { HomeScreen } from "./home-screen";
import { usePinnedTools, useRailCollapsed } from "./pinned-tools";
import { ToolRail } from "./tool-rail";
import type { ToolId } from "./tool-catalog";
import { WindowControls } from "./window-controls";
import { workspaceFor } from "./workspaces";

export type ActiveView = "home" | ToolId;

const FrameDialogs = lazy(() => import("./frame-dialogs").then((module) => ({ default: module.FrameDialogs })));

/** Ctrl+Comma (Command+Comma on macOS) opens Settings from anywhere. */
export function isSettingsShortcut(event: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey">): boolean {
  return (event.key === "," || event.code === "Comma") && (event.ctrlKey || event.metaKey);
}

/** Subscriptions made after an await: released at once when the view has gone meanwhile. */
function useSubscriptions(subscribe: () => Promise<Unlisten>[]): void {
  useEffect(() => {
    let live = true;
    const unlistens: Unlisten[] = [];
    for (const pending of subscribe()) {
      void pending.then((unlisten) => {
        if (live) unlistens.push(unlisten);
        else unlisten();
      });
    }
    return () => {
      live = false;
      for (const unlisten of unlistens) unlisten();
    };
    // Subscribed once for the life of the view.
  }, []);
}

/** The tools whose workspace may ask for the prompt for its own models. */
const MODEL_TOOLS: readonly ToolId[] = ["cutout", "remove-bg", "upscale", "eraser", "ecommerce", "outline"];

/** What the model prompt offers: a tool's required models, or exactly the listed ones. */
interface PromptTarget {
  toolId: ToolId | null;
  modelIds: string[] | null;
}

function WorkspaceSlot({ id, active, onPrompt }: { id: ToolId; active: boolean; onPrompt: (target: PromptTarget) => void }) {
  const Workspace = workspaceFor(id);
  const requestDownload = useCallback(() => onPrompt({ toolId: id, modelIds: null }), [id, onPrompt]);
  const requestModels = useCallback((modelIds: string[]) => onPrompt({ toolId: null, modelIds: [...modelIds] }), [onPrompt]);
  return (
    <Suspense fallback={active ? <div data-slot="workspace-loading" className="h-full flex-1 bg-canvas" /> : null}>
      <Workspace
        active={active}
        onRequestModelDownload={MODEL_TOOLS.includes(id) ? requestDownload : undefined}
        onRequestModels={id === "pipeline" || id === "crop" ? requestModels : undefined}
      />
    </Suspense>
  );
}

export function AppShell() {
  const { locale, t } = useI18n();
  const platform = usePlatform();
  const [activeView, setActiveView] = useState<ActiveView>("home");
  const activeRef = useRef<ActiveView>("home");
  const [mountedTools, setMountedTools] = useState<ToolId[]>([]);
  const pinned = usePinnedTools();
  const rail = useRailCollapsed();
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SettingsSection>("appearance");
  const [aboutOpen, setAboutOpen] = useState(false);
  const [prompt, setPrompt] = useState<PromptTarget | null>(null);
  const { refresh: refreshModels } = useModels();
  const { openUpdateDialog } = useUpdates();
  const painted = useAfterFirstPaint();
  const localeRef = useRef(locale);
  const tRef = useRef(t);
  useEffect(() => {
    localeRef.current = locale;
    tRef.current = t;
  }, [locale, t]);

  const openSettings = useCallback((section: SettingsSection = "appearance") => {
    setSettingsSection(section);
    setSettingsOpen(true);
  }, []);

  // Entering a tool asks for the model list first and offers the download prompt only when one of
  // the tool's models is still missing by then: models are also placed in the models folder by
  // hand, which the list known from before cannot tell. The prompt opens only if the tool is still
  // the open view when the list arrives.
  const openTool = useCallback(
    (id: ToolId) => {
      activeRef.current = id;
      setActiveView(id);
      setMountedTools((tools) => (tools.includes(id) ? tools : [...tools, id]));
      setPrompt(null);
      void refreshModels().then((list) => {
        if (activeRef.current === id && missingRequiredModels(list, id).length > 0) setPrompt({ toolId: id, modelIds: null });
      });
    },
    [refreshModels],
  );

  const goHome = useCallback(() => {
    activeRef.current = "home";
    setActiveView("home");
    setPrompt(null);
  }, []);

  const closePrompt = useCallback((open: boolean) => {
    if (!open) setPrompt(null);
  }, []);

  useEffect(() => {
    let live = true;
    void fetchAppInfo().then((reply) => {
      if (!live) return;
      setInfo(reply);
      if (reply?.os) setPlatform(reply.os);
    });
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isSettingsShortcut(event)) return;
      event.preventDefault();
      openSettings("appearance");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSettings]);

  useSubscriptions(() => [
    onShowAbout(() => setAboutOpen(true)),
    onShowSettings(() => openSettings("appearance")),
    onOpenDocs(() => openPage(docsUrl(localeRef.current), tRef.current("toast.pageFailed"))),
    onCheckUpdates(() => openUpdateDialog({ checkIfIdle: true })),
  ]);

  return (
    <div data-slot="app-shell" className="flex h-full w-full overflow-hidden bg-background text-foreground">
      {platform === "windows" ? <WindowControls /> : null}
      <ToolRail
        activeView={activeView}
        pinned={pinned}
        collapsed={rail.collapsed}
        onToggleCollapsed={rail.toggle}
        onOpenHome={goHome}
        onOpenTool={openTool}
        onOpenDocs={() => openPage(docsUrl(locale), t("toast.pageFailed"))}
        onOpenFeedback={() => openPage(contactUrl(locale), t("toast.pageFailed"))}
        onOpenSettings={() => openSettings("appearance")}
      />
      <div className="flex h-full min-w-0 flex-1">
        {activeView === "home" ? (
          <HomeScreen pinnedTools={pinned.pinnedTools} onOpenTool={openTool} onTogglePin={pinned.togglePinnedTool} />
        ) : null}
        {mountedTools.map((id) => (
          <WorkspaceSlot key={id} id={id} active={activeView === id} onPrompt={setPrompt} />
        ))}
      </div>
      {painted || settingsOpen || aboutOpen || prompt !== null ? (
        <Suspense fallback={null}>
          <FrameDialogs
            appInfo={info}
            settingsOpen={settingsOpen}
            onSettingsOpenChange={setSettingsOpen}
            settingsSection={settingsSection}
            aboutOpen={aboutOpen}
            onAboutOpenChange={setAboutOpen}
            prompt={prompt}
            onPromptOpenChange={closePrompt}
          />
        </Suspense>
      ) : null}
    </div>
  );
}
