// The compiled part of Boost.URL, built into this library (the distribution ships it as sources).
#include <boost/url/src.hpp>
