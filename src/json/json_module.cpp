// Placeholder so the library exists before its first reader lands.
namespace morvane::json {}
