// Which renderer draws an AI tool's live preview: WebGL2 when a context and the tool's programs can
// be made on the canvas, else a 2D-canvas fallback. The fallback also takes over when the WebGL
// context is lost (a driver reset), and can be forced for the whole app by storing "2d" under
// "morvane-preview-renderer" (to compare the two, or to get round a broken driver).
//
// A canvas that has handed out a WebGL context can never give a 2D one, so the screen draws the
// fallback on a fresh canvas element: key the element by `kind`.
import { useCallback, useRef, useState } from "react";
import { readStored } from "./storage";

export type PreviewRendererKind = "webgl2" | "2d";

export const PREVIEW_RENDERER_KEY = "morvane-preview-renderer";
export const WEBGL2_FAILED_MESSAGE = "WebGL2 init failed, using 2D fallback";

/** The renderer to try first: the fallback when forced in storage, else WebGL2. */
export function preferredPreviewRenderer(): PreviewRendererKind {
  return readStored(PREVIEW_RENDERER_KEY)?.trim().toLowerCase() === "2d" ? "2d" : "webgl2";
}

export interface OpenedWebGl2<T> {
  gl: WebGL2RenderingContext;
  /** What `build` made on the context (the tool's programs and textures). */
  renderer: T;
  /** Stops listening for context loss and frees what `build` made when it has a `dispose`. */
  dispose: () => void;
}

/** Options of the preview's context: the picture is opaque and stays readable after it is shown
 * (the page's own read-back and screenshots take it between frames). */
const CONTEXT_OPTIONS: WebGLContextAttributes = {
  alpha: false,
  antialias: false,
  depth: false,
  stencil: false,
  premultipliedAlpha: false,
  preserveDrawingBuffer: true,
};

/** A WebGL2 context on `canvas` with the tool's renderer built on it, or the reason there is none.
 * `onLost` runs once when the context is lost later. */
export function openWebGl2<T>(
  canvas: HTMLCanvasElement,
  build: (gl: WebGL2RenderingContext) => T,
  onLost: () => void,
): { ok: true; value: OpenedWebGl2<T> } | { ok: false; reason: string } {
  let gl: WebGL2RenderingContext | null = null;
  try {
    gl = canvas.getContext("webgl2", CONTEXT_OPTIONS) as WebGL2RenderingContext | null;
  } catch (error) {
    return { ok: false, reason: String(error) };
  }
  if (!gl) return { ok: false, reason: "no WebGL2 context" };
  let renderer: T;
  try {
    renderer = build(gl);
  } catch (error) {
    return { ok: false, reason: error instanceof Error ? error.message : String(error) };
  }
  let lost = false;
  const listener = (event: Event) => {
    event.preventDefault();
    if (lost) return;
    lost = true;
    onLost();
  };
  canvas.addEventListener("webglcontextlost", listener);
  const dispose = () => {
    canvas.removeEventListener("webglcontextlost", listener);
    const disposable = renderer as { dispose?: () => void };
    if (!lost && !gl!.isContextLost() && typeof disposable?.dispose === "function") disposable.dispose();
  };
  return { ok: true, value: { gl, renderer, dispose } };
}

/** Compiles and links one program; throws with the driver's log when it cannot. */
export function linkProgram(gl: WebGL2RenderingContext, vertexSource: string, fragmentSource: string): WebGLProgram {
  const compile = (type: number, source: string) => {
    const shader = gl.createShader(type);
    if (!shader) throw new Error("cannot create shader");
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      const log = gl.getShaderInfoLog(shader) ?? "";
      gl.deleteShader(shader);
      throw new Error("shader did not compile: " + log);
    }
    return shader;
  };
  const vertex = compile(gl.VERTEX_SHADER, vertexSource);
  const fragment = compile(gl.FRAGMENT_SHADER, fragmentSource);
  const program = gl.createProgram();
  if (!program) throw new Error("cannot create program");
  gl.attachShader(program, vertex);
  gl.attachShader(program, fragment);
  gl.linkProgram(program);
  gl.deleteShader(vertex);
  gl.deleteShader(fragment);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program) ?? "";
    gl.deleteProgram(program);
    throw new Error("program did not link: " + log);
  }
  return program;
}

/** The renderer a preview draws with now: starts from the stored preference and falls back to 2D
 * for good (for this preview) once WebGL2 fails or its context is lost. */
export function usePreviewRenderer(): { kind: PreviewRendererKind; fallBack: (reason: string) => void } {
  const [kind, setKind] = useState<PreviewRendererKind>(preferredPreviewRenderer);
  const settled = useRef(kind === "2d");
  const fallBack = useCallback((reason: string) => {
    if (settled.current) return;
    settled.current = true;
    console.warn(WEBGL2_FAILED_MESSAGE, reason);
    setKind("2d");
  }, []);
  return { kind, fallBack };
}
