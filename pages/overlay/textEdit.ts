/** The open text box of the overlay: where it was opened and what is typed so far. */
export interface TextEdit {
  id: string;
  /** Stage coordinates (relative to the selection) of the press that opened it. */
  x: number;
  y: number;
  value: string;
}
