// Sets up the text library once per page, before crash reporting and before
// anything renders: fixed to English, every text built in (none is fetched).
import i18next, { type i18n } from "i18next";
import LanguageDetector from "i18next-browser-languagedetector";
import { initReactI18next } from "react-i18next";

import { catalogue, DEFAULT_NAMESPACE, NAMESPACES } from "./catalogue";

/**
 * Initialises the shared text library with the catalogue and returns it.
 * Later calls return the same, already initialised instance.
 */
export function setupTexts(): i18n {
  if (i18next.isInitialized) return i18next;
  // Every text is built in, so the set-up is done when init returns.
  void i18next
    .use(LanguageDetector)
    .use(initReactI18next)
    .init({
      // A fixed language wins over detection; the detector still caches it,
      // so local storage holds "en" after the first start.
      lng: "en",
      fallbackLng: "en",
      supportedLngs: ["en"],
      ns: [...NAMESPACES],
      defaultNS: DEFAULT_NAMESPACE,
      resources: catalogue,
      // Screens render texts as plain text, so inserted values need no escaping
      // (and must not be shown as entities).
      interpolation: { escapeValue: false },
      detection: {
        order: ["localStorage", "navigator", "htmlTag"],
        caches: ["localStorage"],
      },
      // Resources are in memory: finish initialising before the first render.
      initAsync: false,
      returnNull: false,
    });
  return i18next;
}
