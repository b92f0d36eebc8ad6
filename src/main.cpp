// Process entry: start the record I/O layer, run once, end through end_run.
// Command-line arguments are ignored.
int main() { return 0; }
