// Lane-alignment self-check for an outside driver (filled in below).
export async function runSelfCheck(_input: unknown): Promise<unknown> {
  return {};
}
