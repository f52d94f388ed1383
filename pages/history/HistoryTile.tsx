import { Copy, ExternalLink, FolderOpen, Trash, type LucideIcon } from "lucide-preact";
import { useState } from "preact/hooks";
import { isMac } from "../shell/platform";
import { schemeUrl } from "../shell/transport";
import type { HistoryItem } from "../shell/types";
import { capturedAtText } from "./capturedAt";
import { thumbnailBroken } from "./thumbnail";

export interface TileActions {
  open: (id: string) => void;
  copy: (id: string) => void;
  reveal: (id: string) => void;
  remove: (id: string) => void;
}

const REVEAL_LABEL = isMac ? "Reveal in Finder" : "Show in folder";

// 16 px squares alternating black at 5% and nothing, so transparent captures read as such
const CHECKERBOARD =
  "bg-[conic-gradient(rgb(0_0_0/5%)_25%,transparent_0_50%,rgb(0_0_0/5%)_0_75%,transparent_0)] bg-size-[32px_32px]";

const FOCUS_RING =
  "focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-neutral-500";

function TileButton({
  label,
  icon: Icon,
  danger = false,
  onClick,
}: {
  label: string;
  icon: LucideIcon;
  danger?: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      class={`cursor-pointer rounded-md p-1.5 opacity-60 hover:bg-black/5 hover:opacity-100 dark:hover:bg-white/10 ${
        danger ? "hover:text-red-500" : ""
      } ${FOCUS_RING}`}
    >
      <Icon size={15} aria-hidden="true" />
    </button>
  );
}

/** One past capture: its image, when it was taken, its size and what can be done with it. */
export function HistoryTile({
  item,
  listNumber,
  actions,
}: {
  item: HistoryItem;
  /** Which load of the list this tile belongs to. */
  listNumber: number;
  actions: TileActions;
}) {
  const when = capturedAtText(item.createdAt);
  // An image that cannot be loaded leaves the bare checkerboard, not a broken-image
  // sign. The failure holds for this list only: the file may be back by the next.
  const [failedInList, setFailedInList] = useState<number | null>(null);
  const broken = thumbnailBroken(failedInList, listNumber);
  return (
    <li
      aria-label={when}
      class="overflow-hidden rounded-xl bg-white shadow-sm ring-1 ring-black/5 dark:bg-white/5 dark:ring-white/10"
    >
      <button
        type="button"
        title="Double-click to open"
        class={`block aspect-[4/3] w-full cursor-pointer ${CHECKERBOARD} ${FOCUS_RING}`}
        onDblClick={() => actions.open(item.id)}
        onClick={(e) => {
          // Enter or Space (a click without a pointer) opens too, for keyboard users
          if (e.detail === 0) actions.open(item.id);
        }}
      >
        {!broken && (
          <img
            src={schemeUrl(`hist/${item.id}`)}
            alt=""
            loading="lazy"
            draggable={false}
            onError={() => setFailedInList(listNumber)}
            class="size-full object-contain"
          />
        )}
      </button>
      <div class="flex items-center gap-1 px-3 py-2 text-xs">
        <div class="min-w-0 flex-1">
          <div title={when} class="truncate font-medium">
            {when}
          </div>
          <div class="truncate opacity-50">
            {item.width} × {item.height}
          </div>
        </div>
        <TileButton label="Open" icon={ExternalLink} onClick={() => actions.open(item.id)} />
        <TileButton label="Copy" icon={Copy} onClick={() => actions.copy(item.id)} />
        <TileButton label={REVEAL_LABEL} icon={FolderOpen} onClick={() => actions.reveal(item.id)} />
        <TileButton label="Delete file" icon={Trash} danger onClick={() => actions.remove(item.id)} />
      </div>
    </li>
  );
}
