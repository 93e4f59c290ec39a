import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/** Joins style classes; where two set the same property the later one wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
