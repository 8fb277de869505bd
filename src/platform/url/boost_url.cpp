// Boost.URL's compiled part, built here and nowhere else: a second copy in another library would
// define its symbols twice.
#include <boost/url/src.hpp>
