// The host's native open dialogs for images and folders; outside the host nothing is chosen.
import { invokeCommand, isDesktop } from "./bridge";
import { SUPPORTED_IMAGE_EXTENSIONS } from "@/lib/image-formats";
import { fileExtension } from "@/lib/paths";

export interface PickImageOptions {
  title?: string;
  filterName?: string;
  extensions?: readonly string[];
}

type DialogReply = string | string[] | null;

function openDialog(args: { title: string; multiple: boolean; directory: boolean; filters: { name: string; extensions: string[] }[] }) {
  return invokeCommand<DialogReply>("plugin:dialog|open", args);
}

const asList = (reply: DialogReply): string[] => (reply == null ? [] : Array.isArray(reply) ? reply : [reply]);
const isSupported = (path: string) => (SUPPORTED_IMAGE_EXTENSIONS as readonly string[]).includes(fileExtension(path));

function imageDialogArgs(options: PickImageOptions, multiple: boolean) {
  return {
    title: options.title ?? "Open image",
    multiple,
    directory: false,
    filters: [{ name: options.filterName ?? "Images", extensions: [...(options.extensions ?? SUPPORTED_IMAGE_EXTENSIONS)] }],
  };
}

export async function pickImages(options: PickImageOptions = {}): Promise<string[]> {
  if (!isDesktop()) return [];
  return asList(await openDialog(imageDialogArgs(options, true))).filter(isSupported);
}

export async function pickImage(options: PickImageOptions = {}): Promise<string | null> {
  if (!isDesktop()) return null;
  const [path] = asList(await openDialog(imageDialogArgs(options, false)));
  return path && isSupported(path) ? path : null;
}

export async function pickFolder(title: string): Promise<string | null> {
  if (!isDesktop()) return null;
  const [dir] = asList(await openDialog({ title, multiple: false, directory: true, filters: [] }));
  return dir ?? null;
}
