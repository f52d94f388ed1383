// The annotation stage as a scene: the frozen frame under the selection, one
// node per annotation in drawing order, the transformer, and the draft on a
// layer of its own. It knows the store only through the list it is handed and
// the callbacks it reports edits to, so the page decides what is recorded.

import Konva from "konva/lib/Core";
import type { Node } from "konva/lib/Node";
import { Image as ImageNode } from "konva/lib/shapes/Image";
import { Transformer } from "konva/lib/shapes/Transformer";
import type { Stage } from "konva/lib/Stage";
import type { Point, Rect } from "../../shell/geometry";
import { stepNumber, type Annotation } from "../annotation";
import type { AnnotationList, AnnotationPatch } from "../editorStore";
import type { AnnotationNode, DrawContext } from "../tools/kind";
import { kindOf } from "../tools/kinds";
import { paintDraftChange, releaseDraftScratch } from "./draftCanvas";
import { createEffectCache, type EffectSource, type EffectType } from "./effectCache";

export const BACKGROUND = "background";
export const TRANSFORMER = "transformer";

export interface SceneEdits {
  /** A press on an annotation with the select tool, or on empty space (null). */
  select(id: string | null): void;
  /** The end of a drag or a transform: one undo step. */
  edited(id: string, patch: AnnotationPatch): void;
}

export interface Scene {
  readonly stage: Stage;
  /** Lays the stage over the selection and shows that part of the frame. */
  setView(selection: Rect, scale: number, frame: HTMLCanvasElement | null): void;
  /** Brings the nodes in line with the list, in its order, and attaches the transformer. */
  sync(annotations: AnnotationList, selectedId: string | null, selecting: boolean): void;
  /** Shows the annotation being drawn, or none. */
  setDraft(draft: Annotation | null): void;
  /** Has the frame filtered for a region of that effect and strength while the page is idle. */
  prepareEffect(type: EffectType, strength: number): void;
  /** Called after the draft layer has been drawn. */
  onDraftDrawn(listener: (() => void) | null): void;
  /** True when a stage point lies on the transformer's frame, anchors or rotater. */
  onTransformer(p: Point): boolean;
  destroy(): void;
}

interface Entry {
  record: Annotation;
  node: AnnotationNode;
  /** The view it was drawn for; effects and steps depend on more than their record. */
  view: number;
  number: number;
}

export function createScene(container: HTMLDivElement | undefined, edits: SceneEdits): Scene {
  const stage = new Konva.Stage({ container: container!, width: 0, height: 0 });
  const main = new Konva.Layer();
  // The draft changes at every pointer move; on a layer of its own, redrawing it
  // leaves the frame and the finished annotations alone.
  const draftLayer = new Konva.Layer({ listening: false });
  stage.add(main, draftLayer);

  const background = new ImageNode({ name: BACKGROUND, listening: false, image: undefined });
  const transformer = new Transformer({
    name: TRANSFORMER,
    rotateEnabled: true,
    keepRatio: false,
    flipEnabled: false,
    ignoreStroke: true,
    borderStroke: "rgba(255,255,255,0.9)",
    borderDash: [4, 3],
    anchorSize: 8,
    anchorStroke: "#9a9aa2",
    anchorCornerRadius: 5,
  });
  main.add(background, transformer);

  const entries = new Map<string, Entry>();
  let view = 0;
  let selection: Rect = { x: 0, y: 0, w: 0, h: 0 };
  let scale = 1;
  let effects: EffectSource = createEffectCache(null, 1);
  let list: AnnotationList = [];
  let selecting = false;
  let selected: string | null = null;
  let draftNode: AnnotationNode | null = null;

  const context = (): DrawContext => ({
    selection,
    scale,
    effects,
    stepNumber: (id) => stepNumber(list, id),
  });

  function wire(shape: AnnotationNode, a: Annotation): void {
    const kind = kindOf(a.type);
    const node: Node = shape;
    node.on("pointerdown", (e) => {
      if (!selecting) return;
      e.cancelBubble = true;
      edits.select(a.id);
    });
    node.on("dragend", () => edits.edited(a.id, { x: node.x(), y: node.y() }));
    node.on("transformend", () => {
      const { x, y } = node.position();
      const rotation = node.rotation();
      if (kind.foldsScale) {
        const w = (a.w ?? 0) * node.scaleX();
        const h = (a.h ?? 0) * node.scaleY();
        node.scale({ x: 1, y: 1 });
        if (kind.drawnUnrotated) {
          // Drawn unrotated from its corner, the region would jump away from where
          // the user turned it: keep the centre of the box they see instead.
          const rad = (rotation * Math.PI) / 180;
          const cx = x + (w / 2) * Math.cos(rad) - (h / 2) * Math.sin(rad);
          const cy = y + (w / 2) * Math.sin(rad) + (h / 2) * Math.cos(rad);
          edits.edited(a.id, { x: cx - w / 2, y: cy - h / 2, w, h, rotation });
        } else {
          edits.edited(a.id, { x, y, w, h, rotation });
        }
      } else {
        edits.edited(a.id, { x, y, rotation, scaleX: node.scaleX(), scaleY: node.scaleY() });
      }
    });
  }

  stage.on("pointerdown", (e) => {
    if (selecting && (e.target === stage || e.target.name() === BACKGROUND)) edits.select(null);
  });

  function sync(annotations: AnnotationList, selectedId: string | null, isSelecting: boolean): void {
    list = annotations;
    selecting = isSelecting;
    selected = selectedId;
    const ctx = context();
    const seen = new Set<string>();
    let rebuilt = false;
    annotations.forEach((a, i) => {
      seen.add(a.id);
      const number = a.type === "step" ? ctx.stepNumber(a.id) : 0;
      let entry = entries.get(a.id);
      if (!entry || entry.record !== a || entry.view !== view || entry.number !== number) {
        entry?.node.destroy();
        const node = kindOf(a.type).node(a, ctx);
        wire(node, a);
        main.add(node);
        entry = { record: a, node, view, number };
        entries.set(a.id, entry);
        rebuilt = true;
      }
      entry.node.draggable(selecting);
      // above the background, in list order
      entry.node.zIndex(i + 1);
    });
    for (const [id, entry] of entries) {
      if (!seen.has(id)) {
        entry.node.destroy();
        entries.delete(id);
        rebuilt = true;
      }
    }
    transformer.moveToTop();
    const attached = selecting && selectedId !== null ? entries.get(selectedId)?.node : undefined;
    transformer.nodes(attached ? [attached] : []);
    // Hit tests read a canvas of their own, which the next batched draw would
    // refresh only after events already queued: a wheel gesture's next event
    // would find nothing where a node was just redrawn.
    if (rebuilt) main.drawHit();
    main.batchDraw();
  }

  // The draft layer's canvas covers the draft, not the whole stage: the web
  // view repaints in software whatever a canvas reports drawn. It grows with
  // room to spare, so that most moves only redraw what changed on it.
  let draftArea: Rect | null = null;

  // The draft as the canvas shows it, whole; null when the canvas has to be drawn afresh.
  let shown: Annotation | null = null;
  let current: Annotation | null = null;
  let waiting = false;
  let destroyed = false;

  function placeDraftCanvas(area: Rect): void {
    draftArea = area;
    shown = null; // a canvas given a size is blank
    draftLayer.getCanvas().setSize(area.w, area.h);
    const element = draftLayer.getNativeCanvasElement();
    element.style.left = `${area.x}px`;
    element.style.top = `${area.y}px`;
    draftLayer.position({ x: -area.x, y: -area.y });
  }

  function shrinkDraftCanvas(): void {
    placeDraftCanvas({ x: 0, y: 0, w: 0, h: 0 });
    releaseDraftScratch();
  }

  function fitDraftCanvas(box: { x: number; y: number; width: number; height: number }): void {
    const x0 = Math.max(0, Math.floor(box.x) - 2);
    const y0 = Math.max(0, Math.floor(box.y) - 2);
    const x1 = Math.min(selection.w, Math.ceil(box.x + box.width) + 2);
    const y1 = Math.min(selection.h, Math.ceil(box.y + box.height) + 2);
    const a = draftArea;
    if (a && a.w > 0 && x0 >= a.x && y0 >= a.y && x1 <= a.x + a.w && y1 <= a.y + a.h) return;
    const slack = Math.max(64, Math.round(Math.max(x1 - x0, y1 - y0) / 4));
    const left = Math.max(0, x0 - slack);
    const top = Math.max(0, y0 - slack);
    placeDraftCanvas({
      x: left,
      y: top,
      w: Math.min(selection.w, x1 + slack) - left,
      h: Math.min(selection.h, y1 + slack) - top,
    });
  }

  let drawnListener: (() => void) | null = null;
  draftLayer.on("draw", () => drawnListener?.());

  // The scene library redraws a whole layer on the next frame whenever a node on it is added,
  // removed or changed: a draft replaced at every move would have the whole draft canvas
  // drawn again, and repainted by the web view, undoing drawDraft's partial redraw. The draft
  // layer is drawn by drawDraft alone; a change made anywhere but in setDraft draws it whole.
  let replacingDraft = false;
  draftLayer.batchDraw = () => {
    if (!replacingDraft) shown = null;
    drawDraftSoon();
    return draftLayer;
  };

  // Once a frame, as the layer's own batched draw would: only what changed
  // since the canvas was last drawn when that can be told, else all of it.
  function drawDraft(): void {
    waiting = false;
    if (destroyed) return;
    const area = draftArea;
    const painted =
      shown !== null &&
      current !== null &&
      draftNode !== null &&
      area !== null &&
      paintDraftChange(draftLayer.getCanvas(), area, shown, current, draftNode);
    if (painted) drawnListener?.();
    else draftLayer.draw();
    shown = draftNode ? current : null;
  }

  function drawDraftSoon(): void {
    if (waiting) return;
    waiting = true;
    Konva.Util.requestAnimFrame(drawDraft);
  }

  return {
    stage,

    setView(s, sc, frame) {
      const moved = s.x !== selection.x || s.y !== selection.y || sc !== scale;
      const resized = s.w !== selection.w || s.h !== selection.h;
      if (!moved && !resized && background.image() === (frame ?? undefined)) return;
      if (frame !== (background.image() ?? null) || sc !== scale) {
        effects.clear();
        effects = createEffectCache(frame, sc);
      }
      selection = s;
      scale = sc;
      stage.size({ width: s.w, height: s.h });
      // the stage sized every layer to itself; the draft's canvas only needs its draft
      shrinkDraftCanvas();
      background.setAttrs({
        image: frame ?? undefined,
        width: s.w,
        height: s.h,
        crop: { x: s.x * sc, y: s.y * sc, width: s.w * sc, height: s.h * sc },
      });
      // effects show the frame under them, which moves with the selection
      if (moved) view += 1;
      sync(list, selected, selecting);
    },

    sync,

    setDraft(draft) {
      replacingDraft = true;
      try {
        draftNode?.destroy();
        draftNode = null;
        current = draft;
        if (draft) {
          draftNode = kindOf(draft.type).node(draft, context());
          draftNode.listening(false);
          draftLayer.add(draftNode);
          // in the layer's own coordinates, which are the stage's whatever the layer's offset
          fitDraftCanvas(draftNode.getClientRect({ relativeTo: draftLayer }));
        } else {
          shrinkDraftCanvas();
        }
      } finally {
        replacingDraft = false;
      }
      // A layer is a canvas of its own: the marker's multiply has to reach the
      // frame on the layer beneath, so the whole draft layer blends that way.
      draftLayer.getNativeCanvasElement().style.mixBlendMode = draft?.type === "marker" ? "multiply" : "";
      drawDraftSoon();
    },

    prepareEffect(type, strength) {
      const { x, y, w, h } = selection;
      effects.prepare(type, strength, x * scale, y * scale, w * scale, h * scale);
    },

    onDraftDrawn(listener) {
      drawnListener = listener;
    },

    onTransformer(p) {
      if (transformer.nodes().length === 0) return false;
      let node: Node | null = stage.getIntersection(p);
      while (node && node !== stage) {
        if (node === transformer) return true;
        node = node.getParent();
      }
      return false;
    },

    destroy() {
      destroyed = true;
      effects.clear();
      stage.destroy();
    },
  };
}
