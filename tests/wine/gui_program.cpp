// A program linked as the product links on Windows (its resources, GUI subsystem, stack
// reserve), for reading those back while the product itself has no Windows shell to link.
int main() { return 0; }
