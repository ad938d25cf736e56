// Placeholder so the library exists before the tracer lands.
namespace morvane::vectorize {}
