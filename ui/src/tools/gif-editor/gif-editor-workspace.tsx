// The gif-editor tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function GifEditorWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="gif-editor" {...props} />;
}
