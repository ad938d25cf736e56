// The border renderer of the live preview on the GPU: one fragment pass at the drawing buffer's size
// with the export's layers, reading the distance (decoded from R/G before interpolating, so the two
// bytes never blend apart) and the soft mask from the distance preview and the subject from the
// foreground preview, each with one bilinear tap of a float texture decoded once per preview pair
// (distance and soft mask apart: most frames read only the distance, at half the bytes).
// The result is laid over the stage backdrop, since the context is opaque. The compose module is
// the same renderer on the CPU.
//
// The program is built per style and per shadow and offset switch: a software rasteriser runs a
// uniform-driven shader's untaken layers at nearly full cost, and the specialised one draws in about
// half the time. Each variant is linked on first use and kept.
import { linkProgram } from "@/lib/preview-renderer";
import { effectiveValues, frameColours, outlineStyleExtent } from "./config";
import { HELD_PREVIEW_PAIRS, type FrameInput, type PreviewPlanes } from "./compose";
import { referenceSize } from "./geometry";

const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const STYLE_INDEX = { solid: 0, double: 1, dashed: 2, glow: 3 } as const;

/** What a program is built for: the layers its frames can have. */
type ProgramVariant = { style: number; shadow: boolean; offset: boolean };

function fragmentSource(variant: ProgramVariant): string {
  return `#version 300 es
#define STYLE ${variant.style}
#define SHADOW ${variant.shadow ? 1 : 0}
#define OFFSET ${variant.offset ? 1 : 0}
precision highp float;
precision highp int;
precision highp sampler2D;
uniform sampler2D sdfTex;
uniform sampler2D softTex;
uniform sampler2D fgTex;
uniform vec2 previewSize;
uniform vec2 workSize;
uniform vec2 previewPerWork;
uniform vec2 origin;
uniform vec2 step;
uniform float bufferHeight;
uniform float maxDistance;
uniform float halfWidth;
uniform bool solidBackground;
uniform vec3 backgroundColour;
uniform vec2 offsetShift;
uniform vec3 offsetColour;
uniform vec2 shadowShift;
uniform float shadowInner;
uniform float shadowBlur;
uniform float shadowOpacity;
uniform vec3 shadowColour;
// w, g, f, ow
uniform vec4 bands;
uniform float dashBase;
uniform vec3 bandColour;
uniform vec3 outerColour;
uniform vec3 dashBaseColour;
uniform float glowRadius;
uniform float glowIntensity;
uniform bool glowCore;
uniform int backdropKind;
uniform vec3 backdropLight;
uniform vec3 backdropDark;
uniform float backdropCell;
out vec4 result;

float S(float t) {
  t = clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// The previews arrive decoded (distance and soft mask, premultiplied subject) in float textures
// with linear filtering, so each look-up is one bilinear tap at the texel the CPU twin reads.
vec2 locate(vec2 w) {
  return (clamp(w * previewPerWork, vec2(0.0), previewSize - 1.0) + 0.5) / previewSize;
}
bool inside(vec2 s) {
  return s.x >= 0.0 && s.y >= 0.0 && s.x < workSize.x - 1.0 && s.y < workSize.y - 1.0;
}
vec4 over(vec4 L, vec3 c, float a) {
  return L * (1.0 - a) + a * vec4(c, 1.0);
}

void main() {
  vec2 pixel = vec2(gl_FragCoord.x - 0.5, bufferHeight - gl_FragCoord.y - 0.5);
  vec2 W = origin + (pixel + 0.5) * step - 0.5;
  float h = halfWidth, h2 = 2.0 * halfWidth;
  // An opaque subject hides every layer under it: skip them there.
  vec2 at = locate(W);
  vec4 s = texture(fgTex, at);
  if (s.a >= 0.99999) {
    result = vec4(clamp(s.rgb, 0.0, 1.0), 1.0);
    return;
  }
  vec4 L = solidBackground ? vec4(backgroundColour, 1.0) : vec4(0.0);
#if OFFSET
  {
    vec2 p = W - offsetShift;
    if (inside(p)) {
      float v = texture(softTex, locate(p)).r;
      if (v > 0.0001) L = over(L, offsetColour, min(v, 1.0));
    }
  }
#endif
#if SHADOW
  {
    vec2 p = W + shadowShift;
    float v = maxDistance;
    if (inside(p)) v = texture(sdfTex, locate(p)).r;
    v -= shadowInner;
    float a;
    if (shadowBlur <= 0.6) {
      a = (1.0 - S((v + h) / h2)) * shadowOpacity;
    } else {
      float c = 1.0 - S((v + 0.35 * shadowBlur) / (1.7 * shadowBlur));
      a = (0.55 * c + 0.45) * c * shadowOpacity;
    }
    if (a > 0.0001) L = over(L, shadowColour, min(a, 1.0));
  }
#endif
  float M = texture(sdfTex, at).r;
  float w = bands.x, g = bands.y, f = bands.z, ow = bands.w;
  float o = g <= 0.01 ? 1.0 : S((M - (g - h)) / h2);
#if STYLE == 0
  {
    float a = clamp(o * (1.0 - S((M - (w + g - f - h)) / (h2 + f))), 0.0, 1.0);
    if (a > 0.0001) L = over(L, bandColour, a);
  }
#elif STYLE == 1
  {
    float a1 = clamp(o * (1.0 - S((M - (ow + w + g - h)) / h2)), 0.0, 1.0);
    if (a1 > 0.0001) L = over(L, outerColour, a1);
    float a2 = clamp(o * (1.0 - S((M - (w + g - h)) / h2)), 0.0, 1.0);
    if (a2 > 0.0001) L = over(L, bandColour, a2);
  }
#elif STYLE == 2
  if (dashBase > 0.01) {
    float a = clamp(1.0 - S((M - (dashBase - h)) / h2), 0.0, 1.0);
    if (a > 0.0001) L = over(L, dashBaseColour, a);
  }
#else
  {
    float extent = 2.15 * glowRadius;
    if (M < extent) {
      float av = S((M - 0.72 * extent) / (0.28 * extent));
      float n = exp(-pow(M / glowRadius, 1.5)) * glowIntensity * (1.0 - av);
      float core = glowCore ? 0.72 * exp(-M / max(0.22 * glowRadius, 1.0)) : 0.0;
      float a = clamp(n + core * (1.0 - 0.5 * n), 0.0, 1.0);
      float k = min(0.55, 0.55 * core);
      if (a > 0.0001) L = over(L, bandColour + k * (1.0 - bandColour), a);
    }
  }
#endif
  if (s.a > 0.0001) {
    float a = min(s.a, 1.0);
    L = L * (1.0 - a) + vec4(s.rgb, a);
  }
  vec3 backdrop = backdropLight;
  if (backdropKind == 1) {
    ivec2 cell = ivec2(floor(pixel / backdropCell));
    if (((cell.x + cell.y) & 1) == 1) backdrop = backdropDark;
  }
  if (L.a <= 0.0019607844) {
    result = vec4(backdrop, 1.0);
  } else {
    result = vec4(clamp(L.rgb, 0.0, 1.0) + backdrop * (1.0 - min(L.a, 1.0)), 1.0);
  }
}`;
}

const UNIFORMS = [
  "sdfTex", "softTex", "fgTex", "previewSize", "workSize", "previewPerWork", "origin", "step", "bufferHeight", "maxDistance", "halfWidth",
  "solidBackground", "backgroundColour", "offsetShift", "offsetColour", "shadowShift",
  "shadowInner", "shadowBlur", "shadowOpacity", "shadowColour", "bands", "dashBase", "bandColour", "outerColour",
  "dashBaseColour", "glowRadius", "glowIntensity", "glowCore", "backdropKind", "backdropLight", "backdropDark", "backdropCell",
] as const;
type UniformName = (typeof UNIFORMS)[number];
type LinkedProgram = { program: WebGLProgram; uniforms: Record<UniformName, WebGLUniformLocation | null> };
type UploadedPair = { planes: PreviewPlanes; sdf: WebGLTexture; soft: WebGLTexture; fg: WebGLTexture };

export class OutlineGlRenderer {
  private readonly programs = new Map<string, LinkedProgram>();
  private readonly vao: WebGLVertexArrayObject;
  /** 32-bit distances when they can be filtered, else 16-bit. */
  private readonly distanceFormat: number;
  /** The uploaded preview pairs, the one drawn first: going back to the pair before (settings
   * moved back to a prepared value) then uploads nothing. */
  private pairs: UploadedPair[] = [];

  constructor(private readonly gl: WebGL2RenderingContext) {
    const vao = gl.createVertexArray();
    if (!vao) throw new Error("cannot create WebGL objects");
    this.vao = vao;
    // Half floats step by 1/32 px at 32..64 px, visible at a band's edge; 32-bit ones need the
    // extension to be filtered.
    this.distanceFormat = gl.getExtension("OES_texture_float_linear") ? gl.R32F : gl.R16F;
    // Linked now, so a shader that does not build fails here, where the renderer choice falls back.
    this.programFor({ style: 0, shadow: false, offset: false });
  }

  private programFor(variant: ProgramVariant): LinkedProgram {
    const key = `${variant.style}${variant.shadow ? "s" : ""}${variant.offset ? "o" : ""}`;
    let linked = this.programs.get(key);
    if (!linked) {
      const gl = this.gl;
      const program = linkProgram(gl, VERTEX, fragmentSource(variant));
      const uniforms = Object.fromEntries(UNIFORMS.map((name) => [name, gl.getUniformLocation(program, name)])) as Record<UniformName, WebGLUniformLocation | null>;
      linked = { program, uniforms };
      this.programs.set(key, linked);
    }
    return linked;
  }

  /** Uploads the decoded previews unless they are the ones already on the GPU; a style change then
   * only sets uniforms and draws. */
  setPreviews(planes: PreviewPlanes) {
    const held = this.pairs.findIndex((pair) => pair.planes === planes);
    if (held >= 0) {
      this.pairs.unshift(...this.pairs.splice(held, 1));
      return;
    }
    const gl = this.gl;
    // The oldest pair's textures are written over once both places are taken.
    let pair = this.pairs.length >= HELD_PREVIEW_PAIRS ? this.pairs.pop()! : null;
    if (!pair) {
      const sdf = gl.createTexture();
      const soft = gl.createTexture();
      const fg = gl.createTexture();
      if (!sdf || !soft || !fg) throw new Error("cannot create WebGL objects");
      pair = { planes, sdf, soft, fg };
    }
    pair.planes = planes;
    this.pairs.unshift(pair);
    const { width, height } = planes;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    const uploads = [
      [pair.sdf, this.distanceFormat, gl.RED, planes.distance],
      [pair.soft, this.distanceFormat, gl.RED, planes.soft],
      [pair.fg, gl.RGBA16F, gl.RGBA, planes.subject],
    ] as const;
    for (const [texture, internal, format, data] of uploads) {
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texImage2D(gl.TEXTURE_2D, 0, internal, width, height, 0, format, gl.FLOAT, data);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    }
  }

  draw(input: FrameInput) {
    const gl = this.gl;
    const uploaded = this.pairs[0];
    if (!uploaded) throw new Error("previews are not uploaded");
    const { geometry, config: c, mapping, backdrop } = input;
    const u = referenceSize(geometry);
    const e = effectiveValues(c, u);
    const col = frameColours(c);
    const shadow = c.shadow.enabled && e.opacity > 0.0001;
    const { program, uniforms: U } = this.programFor({ style: STYLE_INDEX[c.style] ?? 0, shadow, offset: c.offset.enabled });
    gl.viewport(0, 0, mapping.bufferWidth, mapping.bufferHeight);
    gl.useProgram(program);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, uploaded.sdf);
    gl.uniform1i(U.sdfTex, 0);
    gl.activeTexture(gl.TEXTURE2);
    gl.bindTexture(gl.TEXTURE_2D, uploaded.soft);
    gl.uniform1i(U.softTex, 2);
    gl.activeTexture(gl.TEXTURE1);
    gl.bindTexture(gl.TEXTURE_2D, uploaded.fg);
    gl.uniform1i(U.fgTex, 1);
    gl.uniform2f(U.previewSize, uploaded.planes.width, uploaded.planes.height);
    gl.uniform2f(U.workSize, geometry.workWidth, geometry.workHeight);
    gl.uniform2f(U.previewPerWork, mapping.previewPerWorkX, mapping.previewPerWorkY);
    gl.uniform2f(U.origin, mapping.rect.x0, mapping.rect.y0);
    gl.uniform2f(U.step, mapping.stepX, mapping.stepY);
    gl.uniform1f(U.bufferHeight, mapping.bufferHeight);
    gl.uniform1f(U.maxDistance, geometry.maxDistancePx);
    gl.uniform1f(U.halfWidth, mapping.halfWidth);
    gl.uniform1i(U.solidBackground, c.backgroundMode === "solid" ? 1 : 0);
    gl.uniform3fv(U.backgroundColour, col.background);
    gl.uniform2f(U.offsetShift, e.dx, e.dy);
    gl.uniform3fv(U.offsetColour, col.offset);
    gl.uniform2f(U.shadowShift, Math.cos(e.theta) * e.dist, -Math.sin(e.theta) * e.dist);
    gl.uniform1f(U.shadowInner, outlineStyleExtent(c, u).inner);
    gl.uniform1f(U.shadowBlur, e.blur);
    gl.uniform1f(U.shadowOpacity, e.opacity);
    gl.uniform3fv(U.shadowColour, col.shadow);
    gl.uniform4f(U.bands, e.w, e.g, e.f, e.ow);
    gl.uniform1f(U.dashBase, e.base);
    gl.uniform3fv(U.bandColour, col.band);
    gl.uniform3fv(U.outerColour, col.outer);
    gl.uniform3fv(U.dashBaseColour, col.dashBase);
    gl.uniform1f(U.glowRadius, e.glowR);
    gl.uniform1f(U.glowIntensity, e.intensity);
    gl.uniform1i(U.glowCore, c.glowCoreEdge ? 1 : 0);
    gl.uniform1i(U.backdropKind, backdrop?.kind === "checker" ? 1 : 0);
    gl.uniform3fv(U.backdropLight, backdrop ? (backdrop.kind === "checker" ? backdrop.light : backdrop.rgb) : [0, 0, 0]);
    gl.uniform3fv(U.backdropDark, backdrop?.kind === "checker" ? backdrop.dark : [0, 0, 0]);
    gl.uniform1f(U.backdropCell, backdrop?.kind === "checker" ? Math.max(1, backdrop.cell) : 1);
    gl.bindVertexArray(this.vao);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindVertexArray(null);
  }

  dispose() {
    const gl = this.gl;
    for (const { program } of this.programs.values()) gl.deleteProgram(program);
    this.programs.clear();
    gl.deleteVertexArray(this.vao);
    for (const pair of this.pairs) {
      gl.deleteTexture(pair.sdf);
      gl.deleteTexture(pair.soft);
      gl.deleteTexture(pair.fg);
    }
    this.pairs = [];
  }
}
