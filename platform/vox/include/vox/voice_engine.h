// The voice engine's public interface: the engine object, its sub-interfaces
// and the interfaces its users implement. Filled in with the engine itself.
#pragma once
