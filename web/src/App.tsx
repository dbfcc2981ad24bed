// Placeholder shell until the workbench components land.
export default function App() {
  return <h1 data-testid="hello" style={{ fontSize: 18 }}>quellmark-compare</h1>;
}
