import type { ComponentChildren } from "preact";

/** A card holding one group of settings under a small capitalised heading. */
export function Section({ id, title, children }: { id: string; title: string; children: ComponentChildren }) {
  const headingId = `section-${id}`;
  return (
    <section
      aria-labelledby={headingId}
      class="rounded-2xl bg-white p-5 shadow-sm ring-1 ring-black/5 dark:bg-white/4 dark:ring-white/10"
    >
      <h2 id={headingId} class="mb-4 text-xs font-semibold tracking-wide uppercase opacity-50">
        {title}
      </h2>
      <div class="flex flex-col gap-4">{children}</div>
    </section>
  );
}

/**
 * A labelled row: the label in a fixed column, the control beside it. `labelId`
 * lets controls that are not form fields (the hotkey buttons) name themselves
 * after the row.
 */
export function Row({
  label,
  labelId,
  htmlFor,
  children,
}: {
  label: string;
  labelId?: string;
  htmlFor?: string;
  children: ComponentChildren;
}) {
  return (
    <div class="flex items-center gap-4">
      <label id={labelId} for={htmlFor} class="w-36 shrink-0 text-sm">
        {label}
      </label>
      <div class="flex min-w-0 flex-1 items-center">{children}</div>
    </div>
  );
}
