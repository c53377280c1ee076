// The engine's build identity.
namespace corvessa {
extern const char* const kBuildName;
const char* const kBuildName = "Corvessa";
}  // namespace corvessa
