// Lets the type checker know every text key, so a mistyped key fails the build.
import "i18next";
import type { catalogue } from "./catalogue";

declare module "i18next" {
  interface CustomTypeOptions {
    defaultNS: "common";
    resources: (typeof catalogue)["en"];
  }
}
