// The caption buttons a Windows host draws over the top-right corner; other platforms keep the
// system's window decorations and show none.
import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState } from "react";
import { closeWindow, isWindowMaximized, minimizeWindow, onWindowResized, toggleMaximizeWindow } from "@/ipc/window";
import { isDesktop, noopUnlisten } from "@/ipc/bridge";
import { cn } from "@/lib/cn";

const captionButton = "flex h-10 w-[46px] items-center justify-center text-foreground/80 transition-colors no-drag";

export function WindowControls() {
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    let unlisten = noopUnlisten;
    const refresh = () => void isWindowMaximized().then((value) => live && setMaximized(value));
    refresh();
    void onWindowResized(refresh).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    });
    return () => {
      live = false;
      unlisten();
    };
  }, []);

  return (
    <div data-slot="window-controls" className="fixed top-0 right-0 z-40 flex h-10 w-[138px] no-drag">
      <button type="button" aria-label="Minimize" className={cn(captionButton, "hover:bg-foreground/8 active:bg-foreground/12")} onClick={() => void minimizeWindow()}>
        <Minus size={15} strokeWidth={1.5} aria-hidden="true" />
      </button>
      <button
        type="button"
        aria-label={maximized ? "Restore" : "Maximize"}
        className={cn(captionButton, "hover:bg-foreground/8 active:bg-foreground/12")}
        onClick={() => void toggleMaximizeWindow().then(() => isWindowMaximized()).then(setMaximized)}
      >
        {maximized ? <Copy size={12} strokeWidth={1.5} aria-hidden="true" /> : <Square size={11} strokeWidth={1.5} aria-hidden="true" />}
      </button>
      <button type="button" aria-label="Close" className={cn(captionButton, "hover:bg-[#C42B1C] hover:text-white active:bg-[#B22719]")} onClick={() => void closeWindow()}>
        <X size={15} strokeWidth={1.5} aria-hidden="true" />
      </button>
    </div>
  );
}
