// The toast area: top right, small text, coloured by the current theme. It starts under the
// screens' 40px header bar, so a notice never covers the list buttons that caused it.
import { CircleCheck, CircleX, Info, LoaderCircle, TriangleAlert } from "lucide-react";
import { Toaster as SonnerToaster } from "sonner";

export function Toaster({ theme }: { theme: "light" | "dark" }) {
  return (
    <SonnerToaster
      theme={theme}
      position="top-right"
      offset={{ top: 48, right: 12 }}
      gap={8}
      visibleToasts={4}
      icons={{
        success: <CircleCheck className="size-4 text-success" />,
        info: <Info className="size-4 text-foreground" />,
        warning: <TriangleAlert className="size-4 text-warning" />,
        error: <CircleX className="size-4 text-destructive" />,
        loading: <LoaderCircle className="size-4 animate-spin text-muted-foreground" />,
      }}
      toastOptions={{
        classNames: {
          toast:
            "!rounded-lg !border !border-border !bg-popover !text-popover-foreground !shadow-lg !text-[11px] !font-sans !gap-2 !px-3 !py-2.5",
          title: "!text-[11px] !font-medium",
          description: "!text-[11px] !text-muted-foreground",
        },
      }}
    />
  );
}
