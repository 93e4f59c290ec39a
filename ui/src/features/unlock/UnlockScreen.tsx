import { Lock } from "lucide-react";

import { LogoMark } from "../../components/theme/LogoMark";
import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { UsageDisclosure } from "../import/usageDisclosure";

export interface UnlockScreenProps {
  passphrase: string;
  notice: string;
  busy: boolean;
  setPassphrase: (passphrase: string) => void;
  unlock: () => void;
}

export function UnlockScreen({ passphrase, notice, busy, setPassphrase, unlock }: UnlockScreenProps) {
  return (
    <main data-testid="unlock-screen" className="flex min-h-screen items-center justify-center px-6 py-8">
      <div className="flex w-full max-w-md flex-col gap-6">
        <div className="flex items-center gap-3">
          <LogoMark size={40} />
          <div>
            <h1 className="text-lg font-semibold leading-tight">Keyloft</h1>
            <p className="text-sm text-muted-foreground">Unlock your local encrypted workspace</p>
          </div>
        </div>
        <Card className="bg-card/70">
          <CardContent className="flex flex-col gap-4">
            <p className="text-muted-foreground">Enter your passphrase to unlock your local encrypted workspace.</p>
            <div className="flex flex-col gap-2">
              <label htmlFor="passphrase" className="text-sm font-medium">
                Workspace passphrase
              </label>
              <Input
                id="passphrase"
                type="password"
                autoFocus
                autoComplete="current-password"
                value={passphrase}
                onChange={(event) => setPassphrase(event.target.value)}
                onKeyDown={(event) => {
                  // Enter always asks the core, so an empty or wrong passphrase gets its answer.
                  if (event.key === "Enter") {
                    event.preventDefault();
                    unlock();
                  }
                }}
              />
            </div>
            <Button data-testid="unlock-workspace" className="w-full" disabled={busy || passphrase === ""} onClick={unlock}>
              <Lock />
              Unlock workspace
            </Button>
          </CardContent>
        </Card>
        <UsageDisclosure className="text-[11px] leading-relaxed text-muted-foreground" />
        {notice !== "" && (
          <p data-testid="screen-notice" className="text-sm text-muted-foreground">
            {notice}
          </p>
        )}
      </div>
    </main>
  );
}
