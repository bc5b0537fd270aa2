export default 'dual/feature: node import (typeless, by syntax)';
