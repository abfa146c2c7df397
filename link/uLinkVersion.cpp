// Placeholder translation unit; removed once the link modules are in.
namespace torvi {
int LinkLayerPlaceholder() { return 0; }
} // namespace torvi
