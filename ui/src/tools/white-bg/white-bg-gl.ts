// The studio canvas on the GPU: the export's flat-lay shadow computed on its working grid in float
// render targets (shift, then per axis a small box and the kernel strided to at most 30 taps a side,
// as white-bg-composition's "strided" blur models it), then one pass at the drawing buffer's size
// that stretches the shadow bilinearly over the background colour, dithers the darkened background
// by at most half a level against banding, and lays the product over it (premultiplied, mipmapped).
// The subject's coverage of the grid is computed once per framing on the CPU (coverageGrid): it is
// a small bilinear lookup; the blurs are the work.
import { linkProgram } from "@/lib/preview-renderer";
import { stridedKernel, type ShadowLayer } from "./white-bg-composition";

export interface GlShadow {
  workW: number;
  workH: number;
  /** The subject's cover of the working grid, row by row from the top. */
  coverage: Float32Array;
  layers: ShadowLayer[];
}

export interface GlFrame {
  bufferW: number;
  bufferH: number;
  /** 0..255 each. */
  background: [number, number, number];
  /** The product's rectangle as fractions of the canvas. */
  fractions: { x: number; y: number; w: number; h: number };
  subject: HTMLImageElement | null;
  shadow: GlShadow | null;
}

const MAX_TAPS = 61;
const MAX_BOX = 5;

const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

// Rows of the grid textures are the grid's rows from the top: texel row r is drawn at
// gl_FragCoord.y = r + 0.5, so the grid passes need no flipping.
const SHIFT = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D cover;
uniform ivec2 size;
uniform vec2 shift;
uniform float box[${MAX_BOX}];
uniform int boxLength;
out vec4 result;
float at(ivec2 p) {
  return (p.x < 0 || p.y < 0 || p.x >= size.x || p.y >= size.y) ? 0.0 : texelFetch(cover, p, 0).r;
}
// The coverage at (c - dx, r - dy), zero off the grid, as the back end shifts it.
float shifted(int c, int r) {
  float sx = float(c) - shift.x, sy = float(r) - shift.y;
  if (sy < -1.0 || sy >= float(size.y) || sx < -1.0 || sx >= float(size.x)) return 0.0;
  float fx = floor(sx), fy = floor(sy);
  float tx = sx - fx, ty = sy - fy;
  ivec2 f = ivec2(int(fx), int(fy));
  return ((1.0 - tx) * at(f) + tx * at(f + ivec2(1, 0))) * (1.0 - ty) +
         ((1.0 - tx) * at(f + ivec2(0, 1)) + tx * at(f + ivec2(1, 1))) * ty;
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int mid = (boxLength - 1) / 2;
  float v = 0.0;
  for (int b = 0; b < ${MAX_BOX}; b++) {
    if (b >= boxLength) break;
    int c = p.x + b - mid;
    if (c >= 0 && c < size.x) v += box[b] * shifted(c, p.y);
  }
  result = vec4(v, 0.0, 0.0, 1.0);
}`;

const CONVOLVE = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D source;
uniform ivec2 size;
uniform ivec2 direction;
uniform int step;
uniform int tapCount;
uniform float taps[${MAX_TAPS}];
out vec4 result;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  int mid = (tapCount - 1) / 2;
  float v = 0.0;
  for (int k = 0; k < ${MAX_TAPS}; k++) {
    if (k >= tapCount) break;
    ivec2 q = p + direction * ((k - mid) * step);
    if (q.x >= 0 && q.y >= 0 && q.x < size.x && q.y < size.y) v += taps[k] * texelFetch(source, q, 0).r;
  }
  result = vec4(v, 0.0, 0.0, 1.0);
}`;

const COMPOSITE = `#version 300 es
precision highp float;
precision highp int;
uniform sampler2D blurred0;
uniform sampler2D blurred1;
uniform sampler2D blurred2;
uniform vec3 strength;
uniform int shadowOn;
uniform ivec2 grid;
uniform vec2 bufferSize;
uniform vec3 background;
uniform sampler2D subject;
uniform int subjectOn;
uniform vec4 rect;
out vec4 colour;
float shadowCell(ivec2 p) {
  float lit = (1.0 - clamp(texelFetch(blurred0, p, 0).r * strength.x, 0.0, 0.85)) *
              (1.0 - clamp(texelFetch(blurred1, p, 0).r * strength.y, 0.0, 0.85)) *
              (1.0 - clamp(texelFetch(blurred2, p, 0).r * strength.z, 0.0, 0.85));
  return clamp(1.0 - lit, 0.0, 1.0);
}
float shadowAt(vec2 centre) {
  vec2 s = centre * vec2(grid) / bufferSize - 0.5;
  vec2 f = floor(s);
  vec2 t = s - f;
  ivec2 lo = clamp(ivec2(f), ivec2(0), grid - 1);
  ivec2 hi = clamp(ivec2(f) + 1, ivec2(0), grid - 1);
  return mix(mix(shadowCell(lo), shadowCell(ivec2(hi.x, lo.y)), t.x),
             mix(shadowCell(ivec2(lo.x, hi.y)), shadowCell(hi), t.x), t.y);
}
float noise(vec2 p) {
  return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}
void main() {
  // Pixel centre in canvas pixels from the top left.
  vec2 centre = vec2(gl_FragCoord.x, bufferSize.y - gl_FragCoord.y);
  float shade = shadowOn == 1 ? shadowAt(centre) : 0.0;
  vec3 c = (1.0 - shade) * background;
  if (shade > 0.0005) c += (noise(gl_FragCoord.xy) - 0.5) / 255.0;
  if (subjectOn == 1) {
    vec2 uv = (centre / bufferSize - rect.xy) / rect.zw;
    if (all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)))) {
      vec4 s = texture(subject, uv);
      c = c * (1.0 - s.a) + s.rgb;
    }
  }
  colour = vec4(c, 1.0);
}`;

interface Target {
  texture: WebGLTexture;
  framebuffer: WebGLFramebuffer;
}

type Uniforms = Record<string, WebGLUniformLocation | null>;

function uniforms(gl: WebGL2RenderingContext, program: WebGLProgram, names: string[]): Uniforms {
  return Object.fromEntries(names.map((name) => [name, gl.getUniformLocation(program, name)]));
}

/** A rectangle of grid cells (inclusive), kept to the grid; empty when lo > hi. */
interface Region {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export class WhiteBgGlRenderer {
  private readonly shiftProgram: WebGLProgram;
  private readonly convolveProgram: WebGLProgram;
  private readonly compositeProgram: WebGLProgram;
  private readonly shiftUniforms: Uniforms;
  private readonly convolveUniforms: Uniforms;
  private readonly compositeUniforms: Uniforms;
  private readonly vao: WebGLVertexArrayObject;
  private readonly coverTexture: WebGLTexture;
  private readonly subjectTexture: WebGLTexture;
  private targets: Target[] = [];
  private gridW = 0;
  private gridH = 0;
  private uploadedCover: Float32Array | null = null;
  private uploadedSubject: HTMLImageElement | null = null;

  constructor(private readonly gl: WebGL2RenderingContext) {
    // The shadow's passes need float render targets.
    if (!gl.getExtension("EXT_color_buffer_float")) throw new Error("float render targets unavailable");
    this.shiftProgram = linkProgram(gl, VERTEX, SHIFT);
    this.convolveProgram = linkProgram(gl, VERTEX, CONVOLVE);
    this.compositeProgram = linkProgram(gl, VERTEX, COMPOSITE);
    this.shiftUniforms = uniforms(gl, this.shiftProgram, ["cover", "size", "shift", "box", "boxLength"]);
    this.convolveUniforms = uniforms(gl, this.convolveProgram, ["source", "size", "direction", "step", "tapCount", "taps"]);
    this.compositeUniforms = uniforms(gl, this.compositeProgram, [
      "blurred0", "blurred1", "blurred2", "strength", "shadowOn", "grid", "bufferSize", "background", "subject", "subjectOn", "rect",
    ]);
    this.vao = gl.createVertexArray()!;
    this.coverTexture = this.floatTexture(1, 1);
    this.subjectTexture = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, this.subjectTexture);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
    this.resizeGrid(32, 32);
    if (gl.getError() !== gl.NO_ERROR) throw new Error("WebGL2 set-up failed");
  }

  private floatTexture(width: number, height: number, data: Float32Array | null = null): WebGLTexture {
    const gl = this.gl;
    const texture = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, texture);
    // Float textures cannot be filtered: the shaders fetch texels themselves.
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.R32F, width, height, 0, gl.RED, gl.FLOAT, data);
    return texture;
  }

  /** Five grid-sized targets: shifted, horizontal, and one blurred result per layer (the vertical
   * box writes into the shifted one, free by then). */
  private resizeGrid(width: number, height: number): void {
    const gl = this.gl;
    if (width === this.gridW && height === this.gridH) return;
    for (const target of this.targets) {
      gl.deleteTexture(target.texture);
      gl.deleteFramebuffer(target.framebuffer);
    }
    this.targets = Array.from({ length: 5 }, () => {
      const texture = this.floatTexture(width, height);
      const framebuffer = gl.createFramebuffer()!;
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      if (gl.checkFramebufferStatus(gl.FRAMEBUFFER) !== gl.FRAMEBUFFER_COMPLETE) throw new Error("float render target incomplete");
      return { texture, framebuffer };
    });
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    this.gridW = width;
    this.gridH = height;
  }

  private upload(frame: GlFrame): void {
    const gl = this.gl;
    const shadow = frame.shadow;
    if (shadow) {
      this.resizeGrid(shadow.workW, shadow.workH);
      if (this.uploadedCover !== shadow.coverage) {
        gl.bindTexture(gl.TEXTURE_2D, this.coverTexture);
        gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.R32F, shadow.workW, shadow.workH, 0, gl.RED, gl.FLOAT, shadow.coverage);
        this.uploadedCover = shadow.coverage;
      }
    }
    if (frame.subject && this.uploadedSubject !== frame.subject) {
      gl.bindTexture(gl.TEXTURE_2D, this.subjectTexture);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
      gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, frame.subject);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.generateMipmap(gl.TEXTURE_2D);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      this.uploadedSubject = frame.subject;
    }
  }

  /** Draws `target` over `region` only, the rest of it cleared to zero (nothing reaches there). */
  private pass(target: Target, region: Region): void {
    const gl = this.gl;
    gl.bindFramebuffer(gl.FRAMEBUFFER, target.framebuffer);
    gl.viewport(0, 0, this.gridW, this.gridH);
    gl.disable(gl.SCISSOR_TEST);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    if (region.x0 > region.x1 || region.y0 > region.y1) return;
    gl.enable(gl.SCISSOR_TEST);
    gl.scissor(region.x0, region.y0, region.x1 - region.x0 + 1, region.y1 - region.y0 + 1);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.disable(gl.SCISSOR_TEST);
  }

  private grow(region: Region, dx: number, dy: number): Region {
    return {
      x0: Math.max(0, region.x0 - dx),
      y0: Math.max(0, region.y0 - dy),
      x1: Math.min(this.gridW - 1, region.x1 + dx),
      y1: Math.min(this.gridH - 1, region.y1 + dy),
    };
  }

  private convolve(source: Target, target: Target, region: Region, vertical: boolean, step: number, taps: Float32Array): void {
    const gl = this.gl, u = this.convolveUniforms;
    gl.useProgram(this.convolveProgram);
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, source.texture);
    gl.uniform1i(u.source!, 0);
    gl.uniform2i(u.size!, this.gridW, this.gridH);
    gl.uniform2i(u.direction!, vertical ? 0 : 1, vertical ? 1 : 0);
    gl.uniform1i(u.step!, step);
    gl.uniform1i(u.tapCount!, taps.length);
    gl.uniform1fv(u.taps!, taps);
    this.pass(target, region);
  }

  private renderShadow(shadow: GlShadow): void {
    const gl = this.gl;
    // Where the coverage is not zero, so that each pass only sums cells that can hold anything.
    let cover: Region = { x0: shadow.workW, y0: shadow.workH, x1: -1, y1: -1 };
    for (let r = 0; r < shadow.workH; r++)
      for (let c = 0; c < shadow.workW; c++)
        if (shadow.coverage[r * shadow.workW + c] !== 0)
          cover = { x0: Math.min(cover.x0, c), y0: Math.min(cover.y0, r), x1: Math.max(cover.x1, c), y1: r };
    const [shifted, horizontal] = [this.targets[0]!, this.targets[1]!];
    shadow.layers.forEach((layer, index) => {
      const { step, taps, box } = stridedKernel(layer.sigma);
      const boxHalf = (box.length - 1) / 2;
      const reach = ((taps.length - 1) / 2) * step;
      const moved: Region =
        cover.x1 < 0
          ? cover
          : this.grow(
              { x0: Math.floor(cover.x0 + layer.dx), y0: Math.floor(cover.y0 + layer.dy), x1: Math.ceil(cover.x1 + layer.dx), y1: Math.ceil(cover.y1 + layer.dy) },
              1 + boxHalf,
              1,
            );
      gl.useProgram(this.shiftProgram);
      const u = this.shiftUniforms;
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, this.coverTexture);
      gl.uniform1i(u.cover!, 0);
      gl.uniform2i(u.size!, this.gridW, this.gridH);
      gl.uniform2f(u.shift!, layer.dx, layer.dy);
      const boxTaps = new Float32Array(MAX_BOX);
      boxTaps.set(box);
      gl.uniform1fv(u.box!, boxTaps);
      gl.uniform1i(u.boxLength!, box.length);
      this.pass(shifted, moved);
      const across = this.grow(moved, reach, 0);
      this.convolve(shifted, horizontal, across, false, step, taps);
      let source = horizontal;
      let region = across;
      if (box.length > 1) {
        region = this.grow(region, 0, boxHalf);
        this.convolve(horizontal, shifted, region, true, 1, box);
        source = shifted;
      }
      this.convolve(source, this.targets[2 + index]!, this.grow(region, 0, reach), true, step, taps);
    });
  }

  draw(frame: GlFrame): void {
    const gl = this.gl;
    this.upload(frame);
    gl.bindVertexArray(this.vao);
    const shadow = frame.shadow && frame.shadow.layers.length === 3 ? frame.shadow : null;
    if (shadow) this.renderShadow(shadow);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, frame.bufferW, frame.bufferH);
    gl.useProgram(this.compositeProgram);
    const u = this.compositeUniforms;
    for (let i = 0; i < 3; i++) {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, this.targets[2 + i]!.texture);
      gl.uniform1i(u[`blurred${i}`]!, i);
    }
    gl.activeTexture(gl.TEXTURE3);
    gl.bindTexture(gl.TEXTURE_2D, this.subjectTexture);
    gl.uniform1i(u.subject!, 3);
    gl.uniform3f(u.strength!, shadow?.layers[0]!.strength ?? 0, shadow?.layers[1]!.strength ?? 0, shadow?.layers[2]!.strength ?? 0);
    gl.uniform1i(u.shadowOn!, shadow ? 1 : 0);
    gl.uniform2i(u.grid!, this.gridW, this.gridH);
    gl.uniform2f(u.bufferSize!, frame.bufferW, frame.bufferH);
    gl.uniform3f(u.background!, frame.background[0] / 255, frame.background[1] / 255, frame.background[2] / 255);
    gl.uniform1i(u.subjectOn!, frame.subject ? 1 : 0);
    gl.uniform4f(u.rect!, frame.fractions.x, frame.fractions.y, Math.max(frame.fractions.w, 1e-6), Math.max(frame.fractions.h, 1e-6));
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindVertexArray(null);
  }

  dispose(): void {
    const gl = this.gl;
    for (const target of this.targets) {
      gl.deleteTexture(target.texture);
      gl.deleteFramebuffer(target.framebuffer);
    }
    gl.deleteTexture(this.coverTexture);
    gl.deleteTexture(this.subjectTexture);
    gl.deleteVertexArray(this.vao);
    for (const program of [this.shiftProgram, this.convolveProgram, this.compositeProgram]) gl.deleteProgram(program);
  }
}
