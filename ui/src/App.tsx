// The interface's root component. The screens mount here as they are built;
// until then it renders nothing.
export function App() {
  return null;
}
