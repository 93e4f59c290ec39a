// The edit row's and the add row's own check of a value, made before any
// confirm opens. The core refuses the same values with the same texts, but
// only once the user has confirmed the write; the rules are kept here alone,
// in the core's order (the first that a value breaks is the one shown).

/** A rule that a new value breaks; its text is `dashboard:valueRefused.<rule>`. */
export type ValueProblem = "cut" | "unclosedQuote" | "sameQuotes";

// The characters the core's parser counts as white space. A value that
// begins or ends with one is written between double quotes, so its own
// quotes never open or close the written value.
const WHITE_SPACE = "\\t-\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const AT_AN_END = new RegExp(`^[${WHITE_SPACE}]|[${WHITE_SPACE}]$`);

/** The first rule the value about to be written breaks, or null when it may be sent. */
export function newValueProblem(value: string): ValueProblem | null {
  // The file would cut the value at a space followed by '#', quoted or not.
  if (value.includes(" #")) return "cut";
  if (AT_AN_END.test(value)) return null;
  const quote = value[0];
  if (quote !== '"' && quote !== "'") return null;
  // Other tools would read on into the lines after it for the closing quote.
  if (value.indexOf(quote, 1) < 0) return "unclosedQuote";
  // The file would read the value without its quotes.
  if (value.endsWith(quote)) return "sameQuotes";
  return null;
}

/** The catalogue key of the problem's text, in the `dashboard` namespace. */
export function valueProblemText(problem: ValueProblem) {
  return `valueRefused.${problem}` as const;
}
