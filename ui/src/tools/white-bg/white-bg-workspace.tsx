// The ecommerce tool's workspace; a placeholder until the tool itself lands.
import type { WorkspaceProps } from "@/app/workspaces";
import { WorkspacePlaceholder } from "../workspace-placeholder";

export function WhiteBgWorkspace(props: WorkspaceProps) {
  return <WorkspacePlaceholder toolId="ecommerce" {...props} />;
}
