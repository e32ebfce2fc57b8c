// Placeholder so a subsystem without classes still forms a library.
namespace kv_empty { int placeholder = 0; }
