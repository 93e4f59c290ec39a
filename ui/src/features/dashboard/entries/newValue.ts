// The edit row's and the add row's own check of a value, made before any
// confirm opens: the file would cut the value at a space followed by '#',
// which the core refuses with this same text, but only once the user has
// confirmed the write.

export const VALUE_WOULD_BE_CUT_TEXT = 'env value must not contain " #": the file would read the rest as a comment';

/** The line to show for a value about to be written, or "" when it may be sent. */
export function newValueProblem(value: string): string {
  return value.includes(" #") ? VALUE_WOULD_BE_CUT_TEXT : "";
}
