// The page's entry: the palette, then the views' entry, which picks the view from the address.
import './styles/palette.css';
import './entry/start';
