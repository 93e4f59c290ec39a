import { Monitor, Moon, Sun, type LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";

import { Tooltip } from "../ui/tooltip";
import { cn } from "../ui/utils";
import { useTheme, type ThemeChoice } from "./ThemeProvider";

const CHOICES: [ThemeChoice, LucideIcon][] = [
  ["system", Monitor],
  ["light", Sun],
  ["dark", Moon],
];

export function ThemeSwitch() {
  const { theme, setTheme } = useTheme();
  const { t } = useTranslation("common");
  return (
    <div data-testid="theme-switch" className="flex items-center rounded-lg bg-muted p-0.5">
      {CHOICES.map(([id, Icon]) => (
        <Tooltip key={id} label={t(id)}>
          <button
            type="button"
            data-testid={`theme-${id}`}
            aria-label={t(id)}
            aria-pressed={theme === id}
            onClick={() => setTheme(id)}
            className={cn(
              "flex size-7 items-center justify-center rounded-md transition-colors [&_svg]:size-3.5",
              theme === id ? "bg-background text-foreground shadow-sm" : "text-muted-foreground hover:text-foreground",
            )}
          >
            <Icon />
          </button>
        </Tooltip>
      ))}
    </div>
  );
}
