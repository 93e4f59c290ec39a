// Paths as the user reads them: the core's canonical Windows form loses its
// extended-length prefix and every backslash becomes "/".
export function displayPath(path: string): string {
  return (path.startsWith("\\\\?\\") ? path.slice(4) : path).replace(/\\/g, "/");
}
