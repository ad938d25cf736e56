// The root view around the shell: no browser context menu anywhere, and one tooltip provider.
import { useEffect, type ReactNode } from "react";
import { TooltipProvider } from "@/components/tooltip";

export function AppRoot({ children }: { children: ReactNode }) {
  useEffect(() => {
    const suppress = (event: MouseEvent) => event.preventDefault();
    document.addEventListener("contextmenu", suppress);
    return () => document.removeEventListener("contextmenu", suppress);
  }, []);
  return <TooltipProvider delayDuration={400}>{children}</TooltipProvider>;
}
