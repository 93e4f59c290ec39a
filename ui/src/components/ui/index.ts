export * from "./alert-dialog";
export * from "./badge";
export * from "./button";
export * from "./card";
export * from "./confirm-dialog";
export * from "./input";
export * from "./modal-layer";
export * from "./tooltip";
export { cn } from "./utils";
