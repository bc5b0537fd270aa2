// One line per error: its name, code and message.
export function showError(label, error) {
  console.log(`${label}: ${error.name}${error.code ? ` [${error.code}]` : ''}: ${error.message.split('\n').join(' | ')}`);
}
