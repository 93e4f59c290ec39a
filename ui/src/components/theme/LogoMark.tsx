import { cn } from "../ui/utils";

/**
 * The product's mark; the light and dark images swap by style alone, under
 * the class "dark" of the root element.
 */
export function LogoMark({ size = 32, className }: { size?: number; className?: string }) {
  return (
    <span
      data-slot="logo-mark"
      className={cn("relative inline-block shrink-0 overflow-hidden", className)}
      style={{ width: size, height: size }}
    >
      <img src="/keyloft-icon-light.png" alt="Keyloft" className="size-full object-contain dark:hidden" />
      <img src="/keyloft-icon-dark.png" alt="" aria-hidden="true" className="hidden size-full object-contain dark:block" />
    </span>
  );
}
